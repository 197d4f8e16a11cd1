// Reading UTF-8 text one code point at a time, and telling white space from the rest, with ASCII
// handled inline (the sentence scan looks at every character of an answer).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::voice::internal {

// The code point at `at` and its length in bytes; a byte that starts no valid sequence reads as
// U+FFFD of length 1.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};
DecodedChar decode_multibyte_at(std::string_view text, std::size_t at) noexcept;

inline DecodedChar decode_at(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  return decode_multibyte_at(text, at);
}

// Whether the bytes from `at` to the end of `text` are the start of a multibyte sequence whose
// other bytes are still to come: a text that arrives in pieces may be cut inside a character.
bool is_truncated_at(std::string_view text, std::size_t at) noexcept;

// `text` with each ill-formed part replaced by U+FFFD, as `host::unicode::repair_utf8` does, but
// for lone surrogates in their three-byte form: those are text here, as everywhere in the host's
// strings, and stay.
std::string repaired_text(std::string_view text);

// The ASCII white space `host::unicode::isspace` knows: tab to carriage return, the four
// separators 0x1C-0x1F and the space.
inline constexpr std::array<bool, 0x80> ASCII_SPACE = [] {
  std::array<bool, 0x80> table{};
  for (char32_t c = 0x09; c <= 0x0D; ++c) table[c] = true;
  for (char32_t c = 0x1C; c <= 0x20; ++c) table[c] = true;
  return table;
}();

// `host::unicode::isspace(c)`, without a call for ASCII.
inline bool is_space(char32_t c) noexcept {
  return c < 0x80 ? ASCII_SPACE[c] : host::unicode::isspace(c);
}

// What a byte is to the sentence scan: an ASCII character that neither ends a sentence (".",
// "!", "?", a line feed) nor takes part in one, visible or white space; or anything else (those
// four, and every byte of a longer UTF-8 sequence), which needs the whole look.
enum class ByteKind : unsigned char { visible, space, other };

inline constexpr std::array<ByteKind, 0x100> BYTE_KINDS = [] {
  std::array<ByteKind, 0x100> table{};
  for (std::size_t b = 0; b < 0x100; ++b) {
    if (b >= 0x80 || b == '\n' || b == '.' || b == '!' || b == '?') {
      table[b] = ByteKind::other;
    } else {
      table[b] = ASCII_SPACE[b] ? ByteKind::space : ByteKind::visible;
    }
  }
  return table;
}();

}  // namespace korvel::runtime::voice::internal
