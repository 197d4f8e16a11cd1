// Backslash escapes of code points, shared by the display form, `%a` and the JSON writer.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::host::internal {

// Appends `\<kind>` and `digits` lower-case hex digits of `code_point`, e.g. `\u00e9`.
void append_hex_escape(std::string& out, char kind, uint32_t code_point, int digits);

// Appends the display-form escape of `code_point`: `\xNN` up to U+00FF, `\uNNNN` up to U+FFFF,
// `\UNNNNNNNN` beyond.
void append_code_point_escape(std::string& out, uint32_t code_point);

}  // namespace korvel::host::internal
