#include "korvel/providers/factory.hpp"

#include "korvel/errors/provider.hpp"
#include "korvel/providers/internal/builtins.hpp"

namespace korvel::providers {

ProviderRegistry& default_registry() {
  static ProviderRegistry registry = [] {
    ProviderRegistry built_in;
    internal::register_builtin_providers(built_in);
    return built_in;
  }();
  return registry;
}

void register_(std::string name, ProviderClass provider_class, ProviderRegistry* registry) {
  ProviderRegistry& target = registry ? *registry : default_registry();
  target.register_(std::move(name), std::move(provider_class));
}

std::shared_ptr<LLMProvider> create(const std::string& name, const Value& options,
                                    ProviderRegistry* registry) {
  ProviderRegistry& target = registry ? *registry : default_registry();
  if (!target.contains(name)) throw errors::ProviderNotFoundError(name);
  return target.get(name).factory(options);
}

}  // namespace korvel::providers
