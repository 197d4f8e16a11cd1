#include "korvel/runtime/voice/internal/utf8_cursor.hpp"

namespace korvel::runtime::voice::internal {

namespace {

// The length of the sequence a lead byte starts, 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) noexcept {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Whether a surrogate (U+D800..U+DFFF in three bytes: ED A0..BF 80..BF) starts at `at`.
bool is_surrogate_at(std::string_view text, std::size_t at) noexcept {
  return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
         (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0 &&
         is_continuation(static_cast<unsigned char>(text[at + 2]));
}

}  // namespace

DecodedChar decode_multibyte_at(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = sequence_length(lead);
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  // The lead's payload bits: 5, 4 or 3 of them for two, three or four bytes.
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(next)) return {0xFFFD, 1};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length};
}

bool is_truncated_at(std::string_view text, std::size_t at) noexcept {
  const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
  if (at + length <= text.size()) return false;  // whole, or no lead byte at all (length 0)
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string repaired_text(std::string_view text) {
  std::string repaired;
  std::size_t kept = 0;  // where the part not yet copied starts
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_surrogate_at(text, at)) continue;
    repaired += host::unicode::repair_utf8(text.substr(kept, at - kept));
    repaired.append(text.substr(at, 3));
    kept = at + 3;
    at += 2;
  }
  repaired += host::unicode::repair_utf8(text.substr(kept));
  return repaired;
}

}  // namespace korvel::runtime::voice::internal
