// `ProviderRegistry`: provider classes by name, so providers can be chosen in configuration.
//
// An entry is a `ProviderClass`: the class's identity, a factory that builds a new instance from
// named constructor options, and the capabilities it declares (read by the capability sync; empty
// for the built-in vendors). The factory refuses an option the class does not take and a missing
// required one.
//
//   ProviderRegistry registry;
//   registry.register_("echo", provider_class<EchoProvider>());
//   auto provider = registry.get("echo").factory(Value{{"prefix", ">"}});
//   registry.get("missing");   // throws ProviderNotFoundError "Provider 'missing' not found"
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/core/registry.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers {

// A constructible kind of provider.
struct ProviderClass {
  host::TypeRef type = host::type_ref<LLMProvider>();
  // Builds a new instance from a map of named constructor options (null: none).
  std::function<std::shared_ptr<LLMProvider>(const Value& options)> factory{};
  std::vector<std::string> capabilities{};
};

// The entry of `P`, built through `P::from_options(const Value&)`.
template <class P>
ProviderClass provider_class(std::vector<std::string> capabilities = {}) {
  return {.type = host::type_ref<P>(),
          .factory = [](const Value& options) -> std::shared_ptr<LLMProvider> {
            return P::from_options(options);
          },
          .capabilities = std::move(capabilities)};
}

class ProviderRegistry : public core::Registry<ProviderClass> {
 public:
  // The class under `name`; raises errors::ProviderNotFoundError when it is not registered.
  const ProviderClass& get(const std::string& name) const override;
};

}  // namespace korvel::providers
