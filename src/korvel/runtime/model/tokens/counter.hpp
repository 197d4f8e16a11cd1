// Counting the tokens of a model call for one provider.
//
// A `TokenCounter` counts a text or a whole list of chat messages with its provider's tokenizer
// (or an estimate). The usage tracker keeps one counter per provider name.
//
//   class MyCounter : public TokenCounter {
//    public:
//     std::int64_t count_tokens(std::string_view text, std::string_view model) const override;
//     std::int64_t count_tokens(const std::vector<ChatMessage>& messages,
//                               std::string_view model) const override;
//     std::vector<std::int64_t> count_tokens_batch(const std::vector<std::string>& texts,
//                                                  std::string_view model) const override;
//     std::string_view provider_name() const override { return "mine"; }
//   };
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/runtime/model/contracts/messages.hpp"

namespace korvel::runtime::model::tokens {

// Counts tokens for one provider. `model` names the model whose tokenizer applies; a counter may
// ignore it. A derived class that overrides one `count_tokens` overrides both (or brings the other
// in with `using`).
class TokenCounter {
 public:
  virtual ~TokenCounter() = default;

  // The tokens of one text.
  virtual std::int64_t count_tokens(std::string_view text, std::string_view model) const = 0;
  // The tokens of a whole conversation.
  virtual std::int64_t count_tokens(const std::vector<contracts::ChatMessage>& messages,
                                    std::string_view model) const = 0;
  // One count per text, in the order of `texts`.
  virtual std::vector<std::int64_t> count_tokens_batch(const std::vector<std::string>& texts,
                                                       std::string_view model) const = 0;
  // The provider whose tokens this counter counts; the tracker files it under this name.
  virtual std::string_view provider_name() const = 0;
};

}  // namespace korvel::runtime::model::tokens
