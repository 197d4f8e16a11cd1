// The library's tenancy rules under the swarm's name: the same constant and functions.
//
//   swarm::resolve_tenant(std::nullopt);   // "__default__"
//   swarm::resolve_tenant("acme");         // "acme"
#pragma once

#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::swarm {

using runtime::knowledge::DEFAULT_TENANT;
using runtime::knowledge::resolve_tenant;
using runtime::knowledge::scoped_key;

}  // namespace korvel::swarm
