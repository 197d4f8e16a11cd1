#include "korvel/host/internal/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace korvel::host::internal {

namespace {

char* copy_text(char* out, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

// The shortest round-trip digits of a finite number, and the power of ten of the first one.
struct Digits {
  bool negative = false;
  char text[20];
  int count = 0;
  int exponent = 0;
};

// Lays `d` out as the repr does: positional between 1e-4 and 1e16, scientific outside.
char* lay_out(char* out, const Digits& d) {
  if (d.negative) *out++ = '-';
  const char* digits = d.text;
  const int digit_count = d.count;
  const int exponent = d.exponent;
  // `point` is where the decimal point falls relative to the first digit.
  const int point = exponent + 1;
  if (point <= -4 || point > 16) {
    *out++ = digits[0];
    if (digit_count > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, digit_count - 1);
      out += digit_count - 1;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 4, magnitude).ptr;
  }
  if (point <= 0) {
    *out++ = '0';
    *out++ = '.';
    // At most three zeros here: written as a fixed copy rather than a call for one or two bytes.
    std::memcpy(out, "000", 3);
    out += -point;
    std::memcpy(out, digits, digit_count);
    return out + digit_count;
  }
  if (point >= digit_count) {
    std::memcpy(out, digits, digit_count);
    out += digit_count;
    std::memset(out, '0', point - digit_count);
    out += point - digit_count;
    return copy_text(out, ".0");
  }
  std::memcpy(out, digits, point);
  out += point;
  *out++ = '.';
  std::memcpy(out, digits + point, digit_count - point);
  return out + (digit_count - point);
}

// The digits read back out of the standard library's scientific form "d.ddde+XX".
Digits scientific_digits(double value) {
  char scientific[kFloatReprCapacity];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific);
  Digits d;
  const char* p = scientific;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  while (*p != 'e') {
    if (*p != '.') d.text[d.count++] = *p;
    ++p;
  }
  ++p;  // 'e'
  std::from_chars(*p == '+' ? p + 1 : p, result.ptr, d.exponent);
  return d;
}

// The same digits from fmt's shortest-digits search (significand times a power of ten, trailing
// zeros removed), which takes about half the time of the standard library's.
Digits shortest_digits(double value) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(value));
  Digits d;
  d.negative = std::signbit(value);
  d.count = static_cast<int>(
      std::to_chars(d.text, d.text + sizeof d.text, decimal.significand).ptr - d.text);
  d.exponent = decimal.exponent + d.count - 1;
  return d;
}

}  // namespace

char* write_float_repr(char* out, double value) {
  if (std::isnan(value)) return copy_text(out, "nan");
  if (std::isinf(value)) return copy_text(out, value < 0 ? "-inf" : "inf");
  if (value == 0) return copy_text(out, std::signbit(value) ? "-0.0" : "0.0");
  return lay_out(out, shortest_digits(value));
}

char* write_float_list_repr(char* out, std::span<const double> values) {
  *out++ = '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      *out++ = ',';
      *out++ = ' ';
    }
    out = write_float_repr(out, values[i]);
  }
  *out++ = ']';
  return out;
}

char* write_float_repr_general(char* out, double value) {
  if (std::isnan(value)) return copy_text(out, "nan");
  if (std::isinf(value)) return copy_text(out, value < 0 ? "-inf" : "inf");
  return lay_out(out, scientific_digits(value));
}

}  // namespace korvel::host::internal
