// Counting the input and output tokens of model calls by provider.
//
// A `TokenUsageTracker` keeps token counters by provider name and counts a call's input (its chat
// messages) and output (the produced text) with the counter of the call's provider, or with an
// estimate of its own when that provider has none.
//
//   TokenUsageTracker tracker;
//   tracker.register_counter(std::make_shared<DefaultTokenCounter>());  // under "default"
//   std::int64_t in = co_await tracker.count_input_tokens(messages, "gpt-4", "default");
//   std::int64_t out = co_await tracker.count_output_tokens(answer, "gpt-4", "openai");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/internal/provider_map.hpp"
#include "korvel/runtime/model/tokens/counter.hpp"

namespace korvel::runtime::model::tokens {

// Counters by provider name (exact, case-sensitive).
using CounterMap = internal::ProviderMap<TokenCounter>::Map;

// Counts call tokens by provider. Lives on the event loop's thread; not thread-safe.
class TokenUsageTracker {
 public:
  // A non-empty `counters` map is shared, not copied: counters its owner files later are seen.
  // Without one (or with an empty one) the tracker starts its own empty map.
  explicit TokenUsageTracker(std::shared_ptr<CounterMap> counters = nullptr);

  // Files `counter` under its `provider_name()`, replacing one of that name. Raises TypeError for
  // a null counter.
  void register_counter(std::shared_ptr<TokenCounter> counter);

  // With a counter for `provider`: its count of `messages`. Without one: the sum over the
  // messages of (code points of the content as text) / 4, rounded down, with no minimum (a
  // content of parts is measured in its printed form). A counter's error propagates. Never
  // suspends.
  async::Task<std::int64_t> count_input_tokens(std::vector<contracts::ChatMessage> messages,
                                               std::string model, std::string provider);

  // With a counter for `provider`: its count of `text`. Without one: `estimate_tokens(text)`
  // (at least 1). A counter's error propagates. Never suspends.
  async::Task<std::int64_t> count_output_tokens(std::string text, std::string model,
                                                std::string provider);

 private:
  internal::ProviderMap<TokenCounter> counters_;
};

}  // namespace korvel::runtime::model::tokens
