// UTF-8 decoding and encoding for every host module that reads or writes text bytes.
//
// The host's strings are UTF-8 that may also hold lone surrogates: a JSON `\ud800` escape is
// stored as the three bytes ED A0 80 and must come back out unchanged, so every text function
// decodes with `Surrogates::allow` and reports other faults in the codec's words. The repr, JSON
// and %-format modules step over a faulty byte one at a time, so that each stray byte is shown
// or counted on its own. Sinks that promise well-formed UTF-8 (`is_valid_utf8`, `repair_utf8`)
// treat a surrogate as a fault.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvel::host::internal {

// Why a byte sequence is not UTF-8.
enum class Utf8Fault { none, invalid_start_byte, invalid_continuation_byte, unexpected_end };

// Whether a surrogate (U+D800..U+DFFF written as three bytes) decodes or is a fault.
enum class Surrogates { reject, allow };

// One decoding step: a code point and the bytes it took, or a fault. On a fault `length` is the
// maximal ill-formed subpart, the span one U+FFFD replaces (as Unicode recommends).
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 1;
  Utf8Fault fault = Utf8Fault::none;
};

// The position of the first byte at or after `pos` (at most `text.size()`) that is not ASCII, or
// `text.size()` when there is none. Text is mostly ASCII, so this runs ahead of the decoder,
// testing sixteen bytes at a time for a high bit, then eight, then the few bytes left as the last
// word of the text.
inline std::size_t skip_ascii(std::string_view text, std::size_t pos) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  constexpr bool kLittle = std::endian::native == std::endian::little;
  const char* const data = text.data();
  const std::size_t size = text.size();
  const auto word_at = [data](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + at, sizeof word);
    return word;
  };
  // The place in a word of its first byte with the high bit set: the byte first in memory is the
  // word's lowest on a little-endian machine.
  const auto first_high = [](std::uint64_t high) {
    return static_cast<std::size_t>(kLittle ? std::countr_zero(high) : std::countl_zero(high)) / 8;
  };
  while (size - pos >= 2 * sizeof(std::uint64_t) &&
         ((word_at(pos) | word_at(pos + sizeof(std::uint64_t))) & kHighBits) == 0) {
    pos += 2 * sizeof(std::uint64_t);
  }
  while (size - pos >= sizeof(std::uint64_t)) {
    if (const std::uint64_t high = word_at(pos) & kHighBits; high != 0)
      return pos + first_high(high);
    pos += sizeof(std::uint64_t);
  }
  if (pos == size) return pos;
  if (size >= sizeof(std::uint64_t)) {
    // The text's last word, without its bytes before `pos` (one to seven of them).
    const std::size_t passed = pos - (size - sizeof(std::uint64_t));
    std::uint64_t high = word_at(size - sizeof(std::uint64_t)) & kHighBits;
    high = kLittle ? high >> (8 * passed) : high << (8 * passed);
    return high == 0 ? size : pos + first_high(high);
  }
  while (pos < size && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
  return pos;
}

// True when every byte of `text` is ASCII, so that each byte is a whole code point.
inline bool is_ascii(std::string_view text) noexcept { return skip_ascii(text, 0) == text.size(); }

// Decodes the sequence starting at `pos` (which must be < text.size()). Overlong forms, values
// above U+10FFFF and, unless `surrogates` is `allow`, surrogates are faults.
Utf8Step decode_utf8(std::string_view text, std::size_t pos,
                     Surrogates surrogates = Surrogates::reject) noexcept;

// Byte offset of the first fault (surrogates included unless allowed), or npos when there is none.
std::size_t find_invalid_utf8(std::string_view text,
                              Surrogates surrogates = Surrogates::reject) noexcept;

// The ValueError message for the fault at `pos`, in the codec's usual words:
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte".
std::string utf8_error_message(std::string_view text, std::size_t pos);

// Throws ValueError (with `utf8_error_message`) unless `text` is well-formed UTF-8 (lone
// surrogates accepted when `surrogates` allows them).
void require_utf8(std::string_view text, Surrogates surrogates = Surrogates::reject);

// The number of code points in `text`, surrogates allowed and each faulty byte counting as one.
std::size_t count_code_points(std::string_view text) noexcept;

// The number of bytes of `text` that are not continuation bytes (10xxxxxx): its code points when
// it is well-formed UTF-8. Eight bytes at a time.
std::size_t count_lead_bytes(std::string_view text) noexcept;

// Appends `code_point` (at most U+10FFFF) as UTF-8. A surrogate is written as three bytes, which
// is how a lone one from a JSON escape is kept; callers that promise well-formed output refuse
// surrogates before they get here.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace korvel::host::internal
