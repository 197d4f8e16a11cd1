#include "korvel/host/internal/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korvel::host::internal {

namespace {

char* copy_text(char* out, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

char* write_float_repr(char* out, double value) {
  if (std::isnan(value)) return copy_text(out, "nan");
  if (std::isinf(value)) return copy_text(out, value < 0 ? "-inf" : "inf");

  // The shortest round-trip digits, read back out of scientific form "d.ddde+XX".
  char scientific[kFloatReprCapacity];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific);
  const char* p = scientific;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[20];
  int digit_count = 0;
  while (*p != 'e') {
    if (*p != '.') digits[digit_count++] = *p;
    ++p;
  }
  ++p;  // 'e'
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, result.ptr, exponent);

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
    std::memset(out, '0', -point);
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

}  // namespace korvel::host::internal
