// Creating providers by name: the process-wide default registry and the two operations on it.
//
// The default registry comes into being on first use already holding the built-in vendors, in
// this order: "gemini", "openai", "ollama", "openrouter", "anthropic". A host may replace or
// remove them; nothing restores them.
//
//   auto model = providers::create("openai", {{"api_key", key}, {"model", "gpt-4o-mini"}});
//   providers::register_("echo", provider_class<EchoProvider>());
//   providers::create("echo", nullptr, &my_registry);   // only my_registry is consulted
#pragma once

#include <memory>
#include <string>

#include "korvel/providers/registry.hpp"

namespace korvel::providers {

// The process-wide registry; the same object on every call.
ProviderRegistry& default_registry();

// Registers `provider_class` under `name` in `registry`, or in the default registry when null.
void register_(std::string name, ProviderClass provider_class,
               ProviderRegistry* registry = nullptr);

// A new instance of the class under `name` in `registry` (the default registry when null; a given
// registry is used alone), built with `options` as its named constructor options. Raises
// errors::ProviderNotFoundError for an unknown name; the constructor's errors pass unchanged.
std::shared_ptr<LLMProvider> create(const std::string& name, const Value& options = nullptr,
                                    ProviderRegistry* registry = nullptr);

}  // namespace korvel::providers
