#include "korvel/runtime/prompt/composer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <functional>

#include "korvel/host/hash_tables.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/prompt/errors.hpp"

namespace korvel::runtime::prompt {
namespace {

logging::NamedLogger& composer_log() {
  static auto log = logging::get_named_logger("korvel.runtime.prompt.composer");
  return *log;
}

}  // namespace

std::int64_t content_hash(std::string_view text) {
  return static_cast<std::int64_t>(std::hash<std::string_view>{}(text));
}

PromptComposer::PromptComposer(std::shared_ptr<PromptComponentRegistry> registry,
                               std::optional<CompositionConfig> config)
    : registry_(std::move(registry)), config_(config.value_or(CompositionConfig{})) {}

async::Task<std::pair<RawPrompt, SourceMap>> PromptComposer::compose(
    const PromptContext& context, std::optional<std::string> capability) const {
  co_return compose_now(context, capability);
}

std::pair<RawPrompt, SourceMap> PromptComposer::compose_now(
    const PromptContext& context, const std::optional<std::string>& capability) const {
  auto components = capability && !capability->empty() ? registry_->list_for_capability(*capability)
                                                       : registry_->all();
  std::vector<PromptSegment> segments;
  segments.reserve(components.size());
  std::vector<std::int64_t> hashes;  // one per segment
  hashes.reserve(components.size());
  SourceMap sources;
  for (const auto& component : components) {
    try {
      auto segment = component->render(context);
      if (!segment) continue;
      SourceEntry entry{.component = component->name(),
                        .token_estimate = segment->token_estimate,
                        .content_hash = content_hash(segment->content)};
      hashes.push_back(entry.content_hash);
      segments.push_back(std::move(*segment));
      std::string name = entry.component;
      sources.insert_or_assign(std::move(name), std::move(entry));
    } catch (const std::exception& error) {
      if (component->required()) {
        throw CompositionError(
            fmt::format("Required component '{}' failed: {}", component->name(), error.what()),
            component->name());
      }
      composer_log().warning(
          fmt::format("Non-required component '{}' failed: {}", component->name(), error.what()));
    }
  }
  if (config_.enable_deduplication) segments = deduplicate(std::move(segments), hashes);
  RawPrompt raw{.content = order_content(segments),
                .segment_count = static_cast<std::int64_t>(segments.size())};
  for (const auto& segment : segments) raw.token_estimate += segment.token_estimate;
  return {std::move(raw), std::move(sources)};
}

std::vector<PromptSegment> PromptComposer::deduplicate(
    std::vector<PromptSegment> segments, const std::vector<std::int64_t>& hashes) const {
  // Equal hashes only suggest equal texts: a 64-bit collision must not drop a distinct section,
  // so the texts themselves decide.
  host::HashMultiMap<std::int64_t, std::size_t> seen;
  std::vector<PromptSegment> kept;
  kept.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    PromptSegment& segment = segments[i];
    std::int64_t hash = hashes[i];
    auto [first, last] = seen.equal_range(hash);
    bool repeated = std::any_of(first, last, [&](const auto& entry) {
      return kept[entry.second].content == segment.content;
    });
    if (repeated) continue;
    seen.emplace(hash, kept.size());
    kept.push_back(std::move(segment));
  }
  return kept;
}

std::string PromptComposer::order_content(std::vector<PromptSegment>& segments) const {
  std::stable_sort(
      segments.begin(), segments.end(),
      [](const PromptSegment& a, const PromptSegment& b) { return a.priority < b.priority; });
  std::string content;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) content += config_.separator;
    content += segments[i].content;
  }
  return content;
}

}  // namespace korvel::runtime::prompt
