#include "korvel/runtime/reflection/detection/detection.hpp"

namespace korvel::runtime::reflection::detection {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{"InMemoryImprovementGenerator",
                                                   "InMemoryIssueDetector"};
  return names;
}

}  // namespace korvel::runtime::reflection::detection
