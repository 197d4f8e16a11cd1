// The prompt composer: renders the registered components that apply to a capability, drops a
// section whose text repeats an earlier one, orders the sections by their own priority and joins
// them into a `RawPrompt`, with a `SourceMap` of every component that rendered.
//
// A required component that fails aborts the composition with `CompositionError`; an optional
// one is skipped with a warning on the logger "korvel.runtime.prompt.composer".
//
//   PromptComposer composer(registry);   // registry: std::shared_ptr<PromptComponentRegistry>
//   auto [raw, sources] = co_await composer.compose(context, "chat");
//   raw.content;          // the sections, joined by blank lines
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/prompt/components/registry.hpp"
#include "korvel/runtime/prompt/context_types.hpp"
#include "korvel/runtime/prompt/types.hpp"

namespace korvel::runtime::prompt {

enum class MergeStrategy { CONCATENATE, INTERLEAVE, DEDUPLICATE, OVERRIDE };
BOOST_DESCRIBE_ENUM(MergeStrategy, CONCATENATE, INTERLEAVE, DEDUPLICATE, OVERRIDE)

// Only `separator` and `enable_deduplication` change a composition; the other fields are carried.
struct CompositionConfig {
  MergeStrategy merge_strategy = MergeStrategy::CONCATENATE;
  std::string separator = "\n\n";
  std::int64_t max_components = 20;
  bool enable_deduplication = true;
  std::string conflict_resolution = "priority";

  bool operator==(const CompositionConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(CompositionConfig, (),
                      (merge_strategy, separator, max_components, enable_deduplication,
                       conflict_resolution))

// The hash of a section's text that source entries carry and de-duplication starts from.
std::int64_t content_hash(std::string_view text);

class PromptComposer {
 public:
  explicit PromptComposer(std::shared_ptr<PromptComponentRegistry> registry,
                          std::optional<CompositionConfig> config = std::nullopt);

  // Composes `context` from the components listed for `capability` (every component when it is
  // absent or empty). Never suspends. The caller awaits it at once (`context` is borrowed).
  // Raises CompositionError when a required component fails.
  async::Task<std::pair<RawPrompt, SourceMap>> compose(
      const PromptContext& context, std::optional<std::string> capability = std::nullopt) const;

  // The same composition, as a plain call.
  std::pair<RawPrompt, SourceMap> compose_now(const PromptContext& context,
                                              const std::optional<std::string>& capability) const;

  const CompositionConfig& config() const noexcept { return config_; }

 private:
  // `hashes` holds the content hash of each segment.
  std::vector<PromptSegment> deduplicate(std::vector<PromptSegment> segments,
                                         const std::vector<std::int64_t>& hashes) const;
  std::string order_content(std::vector<PromptSegment>& segments) const;

  std::shared_ptr<PromptComponentRegistry> registry_;
  CompositionConfig config_;
};

}  // namespace korvel::runtime::prompt
