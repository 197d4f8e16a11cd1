// The host's format-specification mini-language (`format(value, spec)`), shared by the
// named-field template filler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::host::internal {

// The largest precision a float may be formatted with: past every digit a double can hold.
inline constexpr long kMaxFormatPrecision = 4096;

// Appends `value` formatted by `spec`: a text by the text rules, a bool (with a non-empty spec)
// and an integer by the integer rules, a float by the float rules; null, lists and maps only with
// an empty spec (their plain text form). Raises ValueError for a spec the value's type refuses
// (and for a float precision above kMaxFormatPrecision, and for a padded field that would make
// `out` longer than `max_bytes`, checked before anything is appended), TypeError for a spec given
// to null, a list or a map, OverflowError for a `c` code outside 0..0x10FFFF.
void append_formatted(std::string& out, const Value& value, std::string_view spec,
                      std::size_t max_bytes);

// The value of a decimal digit of any script (0-9 for ASCII), or -1.
int decimal_value(char32_t code_point) noexcept;

}  // namespace korvel::host::internal
