#include "korvel/runtime/reflection/context/context.hpp"

namespace korvel::runtime::reflection::context {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{
      "ContextCollector", "InMemoryReflectionContextManager", "ContextScope"};
  return names;
}

}  // namespace korvel::runtime::reflection::context
