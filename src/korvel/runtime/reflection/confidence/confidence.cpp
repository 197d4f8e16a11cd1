#include "korvel/runtime/reflection/confidence/confidence.hpp"

namespace korvel::runtime::reflection::confidence {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{"InMemoryConfidenceCalculator"};
  return names;
}

}  // namespace korvel::runtime::reflection::confidence
