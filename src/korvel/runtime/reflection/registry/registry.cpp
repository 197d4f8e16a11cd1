#include "korvel/runtime/reflection/registry/registry.hpp"

namespace korvel::runtime::reflection::registry {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{
      "InMemoryAnalyzerRegistry",
      "InMemoryConfidenceCalculatorRegistry",
      "InMemoryImprovementGeneratorRegistry",
      "InMemoryIssueDetectorRegistry",
      "InMemoryReflectionRegistry",
      "InMemoryStrategyRegistry",
  };
  return names;
}

}  // namespace korvel::runtime::reflection::registry
