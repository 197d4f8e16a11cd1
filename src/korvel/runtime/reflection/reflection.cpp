#include "korvel/runtime/reflection/reflection.hpp"

namespace korvel::runtime::reflection {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = types::public_names();
    for (std::string_view store :
         {"InMemoryConfidenceCalculator", "InMemoryReflectionContextManager",
          "InMemoryImprovementGenerator", "InMemoryIssueDetector",
          "InMemoryReflectionHistoryManager", "ReflectionObservability", "ReflectionPipeline",
          "InMemoryReflectionPolicyManager", "InMemoryAnalyzerRegistry",
          "InMemoryReflectionRegistry", "InMemoryStrategyRegistry", "ReflectionRuntime"}) {
      all.push_back(store);
    }
    return all;
  }();
  return names;
}

}  // namespace korvel::runtime::reflection
