// The vendor providers every default registry starts with.
#pragma once

#include "korvel/providers/registry.hpp"

namespace korvel::providers::internal {

// Registers "gemini", "openai", "ollama", "openrouter" and "anthropic", in this order.
void register_builtin_providers(ProviderRegistry& registry);

}  // namespace korvel::providers::internal
