#include "korvel/runtime/evaluation/registry/registry.hpp"

#include <array>

namespace korvel::runtime::evaluation::registry {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 5> names{
      "InMemoryEvaluationRegistry", "InMemoryEvaluatorRegistry", "InMemoryScorerRegistry",
      "InMemoryMetricRegistry",     "InMemoryStrategyRegistry",
  };
  return names;
}

}  // namespace korvel::runtime::evaluation::registry
