// The evaluation budget in one include, and the one public name this package offers.
//
//   InMemoryEvaluationPolicyManager budget;
//   public_names();  // "InMemoryEvaluationPolicyManager"
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/policies/manager.hpp"  // IWYU pragma: export

namespace korvel::runtime::evaluation::policies {

std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::policies
