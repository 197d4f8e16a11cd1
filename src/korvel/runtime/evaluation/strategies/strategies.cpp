#include "korvel/runtime/evaluation/strategies/strategies.hpp"

#include <array>

namespace korvel::runtime::evaluation::strategies {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 5> names{
      "AIAssistedStrategy", "CompositeStrategy", "HumanInLoopStrategy", "MetricBasedStrategy",
      "RuleBasedStrategy"};
  return names;
}

}  // namespace korvel::runtime::evaluation::strategies
