#include "korvel/providers/internal/builtins.hpp"

#include "korvel/providers/anthropic.hpp"
#include "korvel/providers/gemini.hpp"
#include "korvel/providers/openai_compat.hpp"

namespace korvel::providers::internal {

void register_builtin_providers(ProviderRegistry& registry) {
  registry.register_("gemini", provider_class<GeminiProvider>());
  registry.register_("openai", provider_class<OpenAICompatibleProvider>());
  registry.register_("ollama", provider_class<OllamaProvider>());
  registry.register_("openrouter", provider_class<OpenRouterProvider>());
  registry.register_("anthropic", provider_class<AnthropicProvider>());
}

}  // namespace korvel::providers::internal
