// Backslash escapes of code points, shared by the display form, `%a` and the JSON writer.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::host::internal {

// Writes `\<kind>` and `digits` lower-case hex digits of `code_point` at `out`, which has room for
// `digits + 2` bytes, and returns the end of what it wrote. Inline, so that a writer with a fixed
// kind and width (the JSON writer's `\uXXXX`) gets it unrolled.
inline char* write_hex_escape(char* out, char kind, uint32_t code_point, int digits) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  *out++ = '\\';
  *out++ = kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    *out++ = kHexDigits[(code_point >> shift) & 0xF];
  }
  return out;
}

// Appends `\<kind>` and `digits` lower-case hex digits of `code_point`, e.g. `\u00e9`.
void append_hex_escape(std::string& out, char kind, uint32_t code_point, int digits);

// Appends the display-form escape of `code_point`: `\xNN` up to U+00FF, `\uNNNN` up to U+FFFF,
// `\UNNNNNNNN` beyond.
void append_code_point_escape(std::string& out, uint32_t code_point);

}  // namespace korvel::host::internal
