// The catalogue side of ToolRuntime: discovery, listing and description.
#include <string>
#include <vector>

#include "korvel/errors/tool.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/runtime.hpp"
#include "korvel/tools/selection.hpp"

namespace korvel::tools {

async::Task<std::vector<ToolDescriptor>> ToolRuntime::discover(ToolDiscoveryQuery query) {
  if (!query.tags.empty()) {
    throw ValueError(
        "ToolDiscoveryQuery.tags is not honoured by discover(): it was accepted and ignored, "
        "which returned the whole catalog. Filter descriptor.tags yourself, or use search_text= "
        "\u2014 that path does score tags.");
  }
  if (query.capabilities) {
    throw ValueError(
        "ToolDiscoveryQuery.capabilities is not honoured by discover(): it was accepted and "
        "ignored, which returned the whole catalog. Filter descriptor.capabilities yourself.");
  }
  std::vector<ToolDescriptor> all_tools;
  for (const auto& provider : provider_registry_->list_by_priority()) {
    if (co_await provider->health_check()) {
      for (auto& descriptor : co_await provider->list_tools()) {
        all_tools.push_back(std::move(descriptor));
      }
    } else {
      logging::get_named_logger("korvel.tools.runtime")
          ->warning(host::percent_format("tool provider %s skipped by discover(): health check "
                                         "failed",
                                         {provider->name()}));
    }
  }
  std::vector<ToolDescriptor> kept;
  for (auto& descriptor : all_tools) {
    if (query.name && !query.name->empty() && descriptor.name != *query.name) continue;
    if (query.category && descriptor.category != *query.category) continue;
    if (query.provider && !query.provider->empty() && descriptor.provider != *query.provider) {
      continue;
    }
    if (query.enabled && !descriptor.enabled) continue;
    kept.push_back(std::move(descriptor));
  }
  if (!query.search_text) co_return kept;
  co_return rank_descriptors(*query.search_text, kept, query.top_k);
}

async::Task<std::vector<ToolDescriptor>> ToolRuntime::list_tools(ListToolsOptions options) {
  co_return co_await discover({.category = options.category,
                               .provider = std::move(options.provider),
                               .enabled = options.enabled});
}

async::Task<std::optional<ToolDescriptor>> ToolRuntime::describe(std::string name) {
  std::optional<ToolDescriptor> found;
  try {
    const ToolProviderPtr provider = co_await find_provider(name, std::nullopt);
    found = co_await provider->describe(std::move(name));
  } catch (const errors::ToolNotFoundError&) {
  }
  co_return found;
}

}  // namespace korvel::tools
