// Reading numbers from text, and converting any value, as the host's `int()` and `float()` do.
//
// Both skip surrounding whitespace, take an optional sign and decimal digits of any script (so
// "٤٢" and "４２" read as 42), and allow single underscores between digits. `float_from_text` also
// takes a fraction, an exponent, "inf"/"infinity" and "nan" in any case. Anything else gives
// `std::nullopt`, never an error, so a caller can try the next reading.
//
//   korvel::host::int_from_text(" 1_000 ");   // Value(1000)
//   korvel::host::float_from_text("2.5e3");   // 2500.0
//   korvel::host::int_from_text("2.5");       // nullopt
//   korvel::host::py_int(Value(" 7 "));       // 7, as int(" 7 ")
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::host {

// An integer `Value`: int64 where it fits, uint64 above that; nullopt for other text and for
// magnitudes beyond 64 bits.
std::optional<Value> int_from_text(std::string_view text);

// The number `text` holds; too large a magnitude is an infinity and too small a zero, as
// `float()` gives them.
std::optional<double> float_from_text(std::string_view text);

// `value` as `int()` takes it: an integer as it is, a bool as 1 or 0, a float truncated toward
// zero, text by `int_from_text`. ValueError for other text, a NaN, or an integer beyond int64;
// OverflowError for an infinity; TypeError for null, lists and maps.
std::int64_t py_int(const Value& value);
// `value` as `py_int` reads it, except that an integer beyond int64, whatever its size (a uint64
// above INT64_MAX, a text of any number of digits, a finite float of any magnitude), becomes the
// nearest end of the int64 range instead of an error. For comparing with a 64-bit bound, where
// such an integer orders exactly as itself. The same errors as `py_int` otherwise.
std::int64_t py_int_clamped(const Value& value);
// `value` as `float()` takes it: a number, a bool as 1.0 or 0.0, text by `float_from_text`.
// ValueError for other text; TypeError for null, lists and maps.
double py_float(const Value& value);

// `magnitude` with its sign as an integer `Value` (int64, or uint64 above the int64 range);
// nullopt for a negative magnitude beyond int64.
std::optional<Value> integer_from_magnitude(bool negative, std::uint64_t magnitude);

}  // namespace korvel::host
