#include "korvel/runtime/model/tokens/tracker.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/runtime/model/internal/message_tokens.hpp"
#include "korvel/runtime/model/tokens/default.hpp"

namespace korvel::runtime::model::tokens {

TokenUsageTracker::TokenUsageTracker(std::shared_ptr<CounterMap> counters)
    : counters_(std::move(counters)) {}

void TokenUsageTracker::register_counter(std::shared_ptr<TokenCounter> counter) {
  if (!counter) throw TypeError("counter must not be null");
  counters_.file(std::move(counter));
}

async::Task<std::int64_t> TokenUsageTracker::count_input_tokens(
    std::vector<contracts::ChatMessage> messages, std::string model, std::string provider) {
  if (const TokenCounter* counter = counters_.find(provider)) {
    co_return counter->count_tokens(messages, model);
  }
  co_return internal::estimate_message_tokens(messages);
}

async::Task<std::int64_t> TokenUsageTracker::count_output_tokens(std::string text,
                                                                 std::string model,
                                                                 std::string provider) {
  if (const TokenCounter* counter = counters_.find(provider)) {
    co_return counter->count_tokens(text, model);
  }
  co_return estimate_tokens(text);
}

}  // namespace korvel::runtime::model::tokens
