#include "korvel/testing/container.hpp"

namespace korvel::testing {

std::any TestContainer::resolve_type(host::TypeRef type, const std::string& key,
                                     const std::shared_ptr<core::Scope>& scope,
                                     core::ResolutionStack& stack) {
  if (auto it = overrides_.find(type); it != overrides_.end()) return it->second();
  return Container::resolve_type(type, key, scope, stack);
}

std::any TestContainer::resolve_text(const std::string& text,
                                     const std::shared_ptr<core::Scope>& scope,
                                     core::ResolutionStack& stack) {
  // A name reaches an override only through a class registered for the overridden type.
  for (const auto& [name, entry] : custom_services()) {
    if (name != text && entry.service_type.name() != text) continue;
    if (auto it = overrides_.find(entry.service_type); it != overrides_.end()) {
      return it->second();
    }
  }
  return Container::resolve_text(text, scope, stack);
}

}  // namespace korvel::testing
