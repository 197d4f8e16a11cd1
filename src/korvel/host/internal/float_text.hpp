// The host display form of a float, shared by `repr` and the JSON writer.
#pragma once

#include <cstddef>
#include <span>

namespace korvel::host::internal {

// Room `write_float_repr` may need, terminator excluded.
inline constexpr int kFloatReprCapacity = 32;

// Writes `value` as the host's float repr (shortest round-trip digits; positional between 1e-4
// and 1e16 with at least one fractional digit, `1e-05`/`1e+16` style outside; `inf`, `-inf`,
// `nan`) into `out`, which has kFloatReprCapacity bytes, and returns the end of what it wrote.
char* write_float_repr(char* out, double value);

// Room `write_float_list_repr` may need for `count` numbers.
constexpr std::size_t float_list_repr_capacity(std::size_t count) {
  return count * (kFloatReprCapacity + 2) + 2;
}

// Writes `values` as the JSON writer lays out a list of floats ("[0.5, 1.0]") into `out`, which
// has float_list_repr_capacity(values.size()) bytes, and returns the end of what it wrote.
char* write_float_list_repr(char* out, std::span<const double> values);

// The same text with its digits found by the standard library's `to_chars` rather than fmt's
// faster search; the test that holds the two equal compares against it.
char* write_float_repr_general(char* out, double value);

}  // namespace korvel::host::internal
