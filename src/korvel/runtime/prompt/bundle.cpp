#include "korvel/runtime/prompt/bundle.hpp"

#include <utility>

namespace korvel::runtime::prompt {

PromptBundle BundleBuilder::build(RawPrompt raw, SourceMap source_map,
                                  const PromptContext& /*context*/,
                                  std::vector<std::string> transformers_applied,
                                  std::vector<std::string> optimizations_applied) const {
  std::vector<std::string> components_used = source_map.keys();
  return PromptBundle{.final_prompt = std::move(raw.content),
                      .messages = std::move(raw.messages),
                      .component_count = raw.segment_count,
                      .components_used = std::move(components_used),
                      .token_estimation = TokenEstimation{.total_tokens = raw.token_estimate},
                      .composition_time_ms = 0.0,
                      .transformers_applied = std::move(transformers_applied),
                      .optimizations_applied = std::move(optimizations_applied),
                      .validation_passed = true,
                      .source_mapping = std::move(source_map)};
}

}  // namespace korvel::runtime::prompt
