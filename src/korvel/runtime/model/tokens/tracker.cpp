#include "korvel/runtime/model/tokens/tracker.hpp"

#include <variant>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/model/tokens/default.hpp"

namespace korvel::runtime::model::tokens {

namespace {

// Code points of a message content as text: text as it is, null as "", parts in printed form.
std::int64_t content_length(const contracts::MessageContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) {
    return static_cast<std::int64_t>(host::unicode::length(*text));
  }
  if (const auto* parts = std::get_if<std::vector<contracts::ContentPart>>(&content)) {
    return static_cast<std::int64_t>(host::unicode::length(host::repr_of(*parts)));
  }
  return 0;
}

}  // namespace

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
  std::int64_t total = 0;
  for (const contracts::ChatMessage& message : messages) {
    total += content_length(message.content) / 4;
  }
  co_return total;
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
