// The built-in token counter: an estimate without a tokenizer.
//
// One token per four characters (Unicode code points, not bytes), at least one for each piece of
// text counted. A conversation counts the text of each message and of each text part; roles,
// names, tool calls and media count nothing, and there is no overhead per message.
//
//   estimate_tokens("hello world!");                 // 3
//   DefaultTokenCounter().count_tokens(messages, ""); // sum over the messages' texts
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/runtime/model/tokens/counter.hpp"

namespace korvel::runtime::model::tokens {

// max(1, code points of `text` / 4), in integer arithmetic: lengths 0 to 7 give 1, 8 to 11 give 2.
// Never raises: an ill-formed byte counts as one code point.
std::int64_t estimate_tokens(std::string_view text);

// Estimates tokens with `estimate_tokens`; ignores the model. Stateless.
class DefaultTokenCounter : public TokenCounter {
 public:
  // Always "default".
  std::string_view provider_name() const override { return "default"; }

  // The estimate of `text` (1 for the empty text).
  std::int64_t count_tokens(std::string_view text, std::string_view model) const override;
  // The sum of the estimates of each non-empty text content and each non-empty text part; null
  // or empty contents and parts without text add nothing, so the total may be 0.
  std::int64_t count_tokens(const std::vector<contracts::ChatMessage>& messages,
                            std::string_view model) const override;
  // The estimate of each text, in order (computed directly, not through `count_tokens`).
  std::vector<std::int64_t> count_tokens_batch(const std::vector<std::string>& texts,
                                               std::string_view model) const override;
};

}  // namespace korvel::runtime::model::tokens
