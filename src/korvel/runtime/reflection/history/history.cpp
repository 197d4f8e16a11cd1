#include "korvel/runtime/reflection/history/history.hpp"

namespace korvel::runtime::reflection::history {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{"InMemoryReflectionHistoryManager",
                                                   "ReflectionHistoryStorage"};
  return names;
}

}  // namespace korvel::runtime::reflection::history
