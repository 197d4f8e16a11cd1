// The namespaces predictions are filed under.
//
// An absent tenant is the implicit default namespace "__default__"; any other tenant is its
// own namespace, unchanged, provided a durable store can hold it.
//
//   resolve_tenant(std::nullopt);  // "__default__"
//   resolve_tenant("acme");        // "acme"
//   resolve_tenant("__default__"); // ValueError: reserved for the implicit default
#pragma once

#include <optional>
#include <string>

#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::prediction {

using knowledge::DEFAULT_TENANT;
using knowledge::scoped_key;

// The namespace of `tenant`. ValueError for an explicit "__default__"; PredictionValidationError
// for a tenant that is not well-formed UTF-8.
std::string resolve_tenant(const std::optional<std::string>& tenant);

}  // namespace korvel::runtime::prediction
