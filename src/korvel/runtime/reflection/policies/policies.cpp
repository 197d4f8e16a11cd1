#include "korvel/runtime/reflection/policies/policies.hpp"

namespace korvel::runtime::reflection::policies {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{"InMemoryReflectionPolicyManager"};
  return names;
}

}  // namespace korvel::runtime::reflection::policies
