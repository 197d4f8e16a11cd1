// The reflection policy gate in one include.
//
//   #include "korvel/runtime/reflection/policies/policies.hpp"
//   korvel::runtime::reflection::policies::InMemoryReflectionPolicyManager gate;
//   korvel::runtime::reflection::policies::public_names().size();   // 1
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/policies/manager.hpp"

namespace korvel::runtime::reflection::policies {

// The one name of the package.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::policies
