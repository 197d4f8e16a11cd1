#include "korvel/capabilities/sync.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <string_view>
#include <utility>

#include "korvel/logging/named_logger.hpp"

namespace korvel::capabilities {

namespace {

CapabilityCategory category_of(std::string_view capability) {
  static constexpr std::pair<std::string_view, CapabilityCategory> kCategories[] = {
      {"chat", CapabilityCategory::LANGUAGE_MODEL},
      {"completion", CapabilityCategory::LANGUAGE_MODEL},
      {"embedding", CapabilityCategory::EMBEDDING},
      {"rerank", CapabilityCategory::EMBEDDING},
      {"vision", CapabilityCategory::VISION},
      {"image_generation", CapabilityCategory::VISION},
      {"audio", CapabilityCategory::AUDIO},
      {"speech_to_text", CapabilityCategory::AUDIO},
      {"text_to_speech", CapabilityCategory::AUDIO},
      {"moderation", CapabilityCategory::SAFETY},
      {"tool_use", CapabilityCategory::TOOL},
      {"mcp", CapabilityCategory::TOOL},
  };
  for (const auto& [name, category] : kCategories)
    if (name == capability) return category;
  return CapabilityCategory::LANGUAGE_MODEL;
}

void sync_provider(CapabilityRegistry& capability_registry,
                   const providers::ProviderRegistry& provider_registry,
                   const std::string& provider) {
  const providers::ProviderClass& provider_class = provider_registry.get(provider);
  for (const std::string& capability : provider_class.capabilities) {
    auto present = capability_registry.list();
    if (std::find(present.begin(), present.end(), capability) != present.end()) continue;
    auto descriptor = std::make_shared<CapabilityDescriptor>(
        CapabilityDescriptor{.name = capability,
                             .version = "1.0.0",
                             .category = category_of(capability),
                             .owner = provider,
                             .description = capability + " capability from " + provider});
    auto entry = std::make_shared<ImplementationEntry>(ImplementationEntry{
        .name = provider, .plugin = provider, .implementation = provider_class, .priority = 50});
    entry->health.status = HealthState::HEALTHY;
    entry->health.health_score = 1.0;
    capability_registry.register_(std::move(descriptor),
                                  std::make_shared<ImplementationList>(ImplementationList{entry}));
  }
}

}  // namespace

void sync_from_provider_registry(CapabilityRegistry& capability_registry,
                                 const providers::ProviderRegistry& provider_registry) {
  for (const std::string& provider : provider_registry.list()) {
    try {
      sync_provider(capability_registry, provider_registry, provider);
    } catch (const std::exception& e) {
      logging::get_named_logger("korvel.capabilities.sync")
          ->warning(fmt::format("capability sync skipped the rest of provider {}: {}",
                                errors::quoted(provider), e.what()));
    }
  }
}

}  // namespace korvel::capabilities
