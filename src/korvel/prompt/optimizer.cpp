#include "korvel/prompt/optimizer.hpp"

#include <string>

#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/prompt/internal/latency.hpp"

namespace korvel::prompt {
namespace {

const logging::Logger& optimizer_log() {
  static const logging::Logger log("prompt.optimizer");
  return log;
}

std::string collapse_whitespace(std::string_view text) {
  std::string collapsed;
  for (const auto& word : host::unicode::split(text)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  return collapsed;
}

}  // namespace

PromptOptimizer::PromptOptimizer(bool debug) : debug_(debug) {}

std::vector<core::Message> PromptOptimizer::optimize(
    const std::vector<core::Message>& messages) const {
  double start = host::monotonic_ms();
  std::vector<core::Message> kept;
  host::TextHashSet seen;
  for (const auto& message : messages) {
    std::string trimmed = host::unicode::strip(message.content);
    if (trimmed.empty()) continue;
    if (!seen.insert(message.role + ":" + trimmed).second) continue;
    kept.push_back(core::Message{.role = message.role,
                                 .content = collapse_whitespace(message.content),
                                 .metadata = message.metadata});
  }
  double elapsed = host::monotonic_ms() - start;
  if (debug_) {
    auto before = static_cast<std::int64_t>(messages.size());
    auto after = static_cast<std::int64_t>(kept.size());
    optimizer_log().debug("prompt_optimized", {{"messages_before", before},
                                               {"messages_after", after},
                                               {"removed", before - after},
                                               {"latency_ms", internal::round_ms(elapsed)}});
  }
  return kept;
}

}  // namespace korvel::prompt
