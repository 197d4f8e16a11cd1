#include "korvel/runtime/evaluation/policies/policies.hpp"

#include <array>

namespace korvel::runtime::evaluation::policies {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 1> names{"InMemoryEvaluationPolicyManager"};
  return names;
}

}  // namespace korvel::runtime::evaluation::policies
