#include "korvel/runtime/model/internal/message_tokens.hpp"

#include <string>
#include <variant>

#include "korvel/host/record.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::model::internal {

namespace {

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

std::int64_t estimate_message_tokens(const std::vector<contracts::ChatMessage>& messages) {
  std::int64_t total = 0;
  for (const contracts::ChatMessage& message : messages)
    total += content_length(message.content) / 4;
  return total;
}

}  // namespace korvel::runtime::model::internal
