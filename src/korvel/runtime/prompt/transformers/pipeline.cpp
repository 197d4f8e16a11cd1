#include "korvel/runtime/prompt/transformers/pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/prompt/internal/by_priority.hpp"

namespace korvel::runtime::prompt {
namespace {

logging::NamedLogger& pipeline_log() {
  static auto log = logging::get_named_logger("korvel.runtime.prompt.transformers.pipeline");
  return *log;
}

}  // namespace

void PromptTransformerRegistry::register_(PromptTransformerPtr transformer) {
  std::string name = transformer->name();
  transformers_.insert_or_assign(std::move(name), std::move(transformer));
}

void PromptTransformerRegistry::unregister(std::string_view name) {
  transformers_.erase(std::string(name));
}

std::vector<PromptTransformerPtr> PromptTransformerRegistry::all() const {
  return internal::by_priority<PromptTransformerPtr>(
      transformers_, [](const auto& entry) -> const PromptTransformerPtr& { return entry.second; });
}

std::vector<PromptTransformerPtr> PromptTransformerRegistry::list_for_capability(
    std::string_view capability) const {
  std::vector<PromptTransformerPtr> result;
  for (auto& transformer : all()) {
    auto capabilities = transformer->applicable_capabilities();
    if (!capabilities ||
        std::find(capabilities->begin(), capabilities->end(), capability) != capabilities->end()) {
      result.push_back(std::move(transformer));
    }
  }
  return result;
}

PromptTransformerPipeline::PromptTransformerPipeline(
    std::shared_ptr<PromptTransformerRegistry> registry)
    : registry_(std::move(registry)) {}

async::Task<std::pair<std::string, std::vector<std::string>>> PromptTransformerPipeline::transform(
    const std::string& prompt, const PromptContext& context,
    std::optional<std::string> capability) const {
  co_return transform_now(prompt, context, capability);
}

std::pair<std::string, std::vector<std::string>> PromptTransformerPipeline::transform_now(
    std::string prompt, const PromptContext& context,
    const std::optional<std::string>& capability) const {
  auto candidates = capability && !capability->empty() ? registry_->list_for_capability(*capability)
                                                       : registry_->all();
  std::vector<std::string> applied;
  for (const auto& transformer : candidates) {
    if (!transformer->should_apply(context)) continue;
    try {
      std::string rewritten = transformer->transform(prompt, context);
      if (rewritten != prompt) {
        prompt = std::move(rewritten);
        applied.push_back(transformer->name());
      }
    } catch (const std::exception& error) {
      // The run goes on with the text as it stood, but a broken transformer must be visible.
      pipeline_log().warning(
          fmt::format("Transformer {} failed: {}", transformer->name(), error.what()));
    }
  }
  return {std::move(prompt), std::move(applied)};
}

}  // namespace korvel::runtime::prompt
