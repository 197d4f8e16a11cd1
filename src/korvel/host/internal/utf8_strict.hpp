// Strict UTF-8 decoding (scalar values only) shared by the unicode, time and regex modules.
#pragma once

#include <cstddef>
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

}  // namespace korvel::host::internal
