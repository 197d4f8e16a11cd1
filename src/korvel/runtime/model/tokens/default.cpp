#include "korvel/runtime/model/tokens/default.hpp"

#include <algorithm>
#include <variant>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::model::tokens {

namespace {

// The estimate of a text that counts, nothing for an absent or empty one.
std::int64_t estimate_if_present(std::string_view text) {
  return text.empty() ? 0 : estimate_tokens(text);
}

std::int64_t count_content(const contracts::MessageContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return estimate_if_present(*text);
  std::int64_t total = 0;
  if (const auto* parts = std::get_if<std::vector<contracts::ContentPart>>(&content)) {
    for (const contracts::ContentPart& part : *parts) {
      if (part.text) total += estimate_if_present(*part.text);
    }
  }
  return total;
}

}  // namespace

std::int64_t estimate_tokens(std::string_view text) {
  std::size_t length = 0;
  try {
    length = host::unicode::length(text);
  } catch (const host::ValueError&) {
    // Ill-formed bytes from outside count one character each rather than failing the estimate.
    length = host::unicode::length(host::unicode::repair_utf8(text));
  }
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(length) / 4);
}

std::int64_t DefaultTokenCounter::count_tokens(std::string_view text,
                                               std::string_view /*model*/) const {
  return estimate_tokens(text);
}

std::int64_t DefaultTokenCounter::count_tokens(const std::vector<contracts::ChatMessage>& messages,
                                               std::string_view /*model*/) const {
  std::int64_t total = 0;
  for (const contracts::ChatMessage& message : messages) total += count_content(message.content);
  return total;
}

std::vector<std::int64_t> DefaultTokenCounter::count_tokens_batch(
    const std::vector<std::string>& texts, std::string_view /*model*/) const {
  std::vector<std::int64_t> counts;
  counts.reserve(texts.size());
  for (const std::string& text : texts) counts.push_back(estimate_tokens(text));
  return counts;
}

}  // namespace korvel::runtime::model::tokens
