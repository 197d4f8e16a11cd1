// The trailing tenant argument of every tenant-aware swarm operation.
//
//   co_await registry->get("acme", swarm::interfaces::Tenant{"t1"});
#pragma once

#include <optional>
#include <string>

namespace korvel::swarm::interfaces {

// Absent: the implicit default namespace.
using Tenant = std::optional<std::string>;

}  // namespace korvel::swarm::interfaces
