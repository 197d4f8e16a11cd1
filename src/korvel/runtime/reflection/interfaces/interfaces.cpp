#include "korvel/runtime/reflection/interfaces/interfaces.hpp"

namespace korvel::runtime::reflection::interfaces {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{
      "ConfidenceCalculatorInterface", "ImprovementGeneratorInterface",
      "IssueDetectorInterface",        "ReflectionAnalyzerInterface",
      "ReflectionRuntimeInterface",    "ReflectionStrategyInterface",
  };
  return names;
}

}  // namespace korvel::runtime::reflection::interfaces
