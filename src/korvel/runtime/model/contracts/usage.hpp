// How many tokens one model call used.
//
// Plain values filled by whoever reports the usage (a vendor answer, the streaming coordinator);
// nothing is derived: `total_tokens` is what the filler says, never the sum of the other two.
//
//   TokenUsage usage{.prompt_tokens = 1200, .completion_tokens = 300, .total_tokens = 1500};
//   usage.prompt_tokens_details = TokenDetails{.cached_tokens = 1000};
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>

namespace korvel::runtime::model::contracts {

// Breakdown of one side (input or output) of a call's tokens.
struct TokenDetails {
  std::int64_t cached_tokens = 0;
  std::int64_t audio_tokens = 0;
  std::int64_t reasoning_tokens = 0;

  bool operator==(const TokenDetails&) const = default;
};
BOOST_DESCRIBE_STRUCT(TokenDetails, (), (cached_tokens, audio_tokens, reasoning_tokens))

// Tokens of one call. Counts are stored as given, negative ones included.
struct TokenUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::optional<TokenDetails> prompt_tokens_details{};
  std::optional<TokenDetails> completion_tokens_details{};

  bool operator==(const TokenUsage&) const = default;
};
BOOST_DESCRIBE_STRUCT(TokenUsage, (),
                      (prompt_tokens, completion_tokens, total_tokens, prompt_tokens_details,
                       completion_tokens_details))

}  // namespace korvel::runtime::model::contracts
