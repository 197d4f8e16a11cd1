// UTF-8 decoding and encoding shared by the text, JSON, time and regex modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::host::internal {

// Why a byte sequence is not UTF-8.
enum class Utf8Fault { none, invalid_start_byte, invalid_continuation_byte, unexpected_end };

// One decoding step: a code point and the bytes it took, or a fault. On a fault `length` is the
// maximal ill-formed subpart, the span one U+FFFD replaces (as Unicode recommends).
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 1;
  Utf8Fault fault = Utf8Fault::none;
};

// Decodes the sequence starting at `pos` (which must be < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are faults.
Utf8Step decode_utf8(std::string_view text, std::size_t pos) noexcept;

// Byte offset of the first fault, or npos when `text` is well-formed.
std::size_t find_invalid_utf8(std::string_view text) noexcept;

// The ValueError message for the fault at `pos`, in the codec's usual words:
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte".
std::string utf8_error_message(std::string_view text, std::size_t pos);

// Throws ValueError (with `utf8_error_message`) unless `text` is well-formed UTF-8.
void require_utf8(std::string_view text);

// Appends `code_point` (a scalar value: not a surrogate, at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// The byte-pointer decoder of the text and JSON writers.

// A decoded code point, or kInvalidUtf8 for a byte that starts no valid sequence.
inline constexpr int32_t kInvalidUtf8 = -1;

// Decodes the code point at `p` (p < end) and advances `p` past it. On an invalid sequence
// (stray continuation byte, truncated or overlong sequence, beyond U+10FFFF) returns kInvalidUtf8
// and advances by one byte. Surrogates written as three bytes are decoded: that is how a lone
// surrogate from a JSON `\ud800` escape is stored, and it must come back out unchanged.
int32_t decode_utf8(const unsigned char*& p, const unsigned char* end);

// Appends `code_point` (at most U+10FFFF; surrogates allowed) as UTF-8.
void append_utf8(std::string& out, uint32_t code_point);

// The number of code points in `bytes`, each invalid byte counting as one.
size_t count_code_points(const char* begin, const char* end);

}  // namespace korvel::host::internal
