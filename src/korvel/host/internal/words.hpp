// The words of a text one by one, as `unicode::split` finds them, for hot paths that look at each
// word once and need no list of copies. The ASCII path is inline, so that a caller's handling of
// each word compiles into the scanning loop.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvel::host::internal {

// Whether the multi-byte character at `pos` is whitespace; `length` receives its length.
// ValueError when the bytes there are ill-formed UTF-8.
bool multibyte_space(std::string_view text, std::size_t pos, std::size_t& length);

// What a byte is to the word splitter: part of a word, whitespace, or the start or continuation of
// a multi-byte character, which must be decoded to tell.
enum class ByteKind : unsigned char { word, space, multibyte };

inline constexpr std::array<ByteKind, 256> BYTE_KINDS = [] {
  std::array<ByteKind, 256> kinds{};
  for (std::size_t byte = 0x80; byte < 0x100; ++byte) kinds[byte] = ByteKind::multibyte;
  // The ASCII whitespace `unicode::isspace` knows.
  for (unsigned char byte : {'\t', '\n', '\v', '\f', '\r', ' '}) kinds[byte] = ByteKind::space;
  for (std::size_t byte = 0x1c; byte <= 0x1f; ++byte) kinds[byte] = ByteKind::space;
  return kinds;
}();

// The first position at or after `pos` whose byte may end a word: one below 0x21 (every ASCII
// whitespace byte is) or one of a multi-byte character. Eight bytes at a time.
inline std::size_t skip_plain_word_bytes(std::string_view text, std::size_t pos) noexcept {
  constexpr std::uint64_t ONES = 0x0101010101010101;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
  while (text.size() - pos >= sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, sizeof word);
    // A byte below 0x21 borrows in the subtraction and keeps its high bit clear; a borrow only
    // spoils the bytes above it, so the lowest flagged byte is exact.
    if (const std::uint64_t flagged = (((word - ONES * 0x21) & ~word) | word) & HIGH_BITS) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(flagged)
                                                                 : std::countl_zero(flagged);
      return pos + static_cast<std::size_t>(bit) / 8;
    }
    pos += sizeof word;
  }
  return pos;
}

// Calls `emit(word)` for each word `unicode::split(text)` would return, in the same order; a
// word's view points into `text`. ValueError at the first ill-formed UTF-8 byte, after the words
// before it were emitted.
template <class Emit>
void for_each_word(std::string_view text, Emit&& emit) {
  const auto kind_at = [&](std::size_t pos) {
    return BYTE_KINDS[static_cast<unsigned char>(text[pos])];
  };
  std::size_t pos = 0;
  std::size_t length = 0;
  while (true) {
    while (true) {
      if (pos == text.size()) return;
      const ByteKind kind = kind_at(pos);
      if (kind == ByteKind::word) break;
      if (kind == ByteKind::space) {
        ++pos;
      } else if (multibyte_space(text, pos, length)) {
        pos += length;
      } else {
        break;
      }
    }
    const std::size_t begin = pos;
    while ((pos = skip_plain_word_bytes(text, pos)) < text.size()) {
      const ByteKind kind = kind_at(pos);
      if (kind == ByteKind::word) {
        ++pos;
      } else if (kind == ByteKind::space || multibyte_space(text, pos, length)) {
        break;
      } else {
        pos += length;
      }
    }
    emit(text.substr(begin, pos - begin));
  }
}

}  // namespace korvel::host::internal
