#include "korvel/host/number_text.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::host {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, starting at `pos`; returns the position after
// them, or nothing when there are no digits or an underscore is misplaced. Digits go to `out`.
std::optional<std::size_t> digit_run(std::string_view text, std::size_t pos, std::string& out) {
  if (pos >= text.size() || !is_digit(text[pos])) return std::nullopt;
  while (pos < text.size()) {
    if (is_digit(text[pos])) {
      out.push_back(text[pos++]);
    } else if (text[pos] == '_' && pos + 1 < text.size() && is_digit(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// `text` without the surrounding whitespace the readers skip, with every decimal digit of another
// script replaced by its ASCII digit; nothing for ill-formed UTF-8.
std::optional<std::string> normalised(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  std::string stripped = unicode::strip(text);
  bool ascii = true;
  for (unsigned char c : stripped) ascii = ascii && c < 0x80;
  if (ascii) return stripped;
  std::string out;
  for (char32_t c : unicode::to_code_points(stripped)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (unicode::isdecimal(c)) {
      out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
    } else {
      out += unicode::from_code_points(std::u32string_view(&c, 1));
    }
  }
  return out;
}

}  // namespace

std::optional<Value> integer_from_magnitude(bool negative, std::uint64_t magnitude) {
  constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    return magnitude <= kMaxSigned ? Value(static_cast<std::int64_t>(magnitude)) : Value(magnitude);
  }
  if (magnitude > kMaxSigned + 1) return std::nullopt;
  return Value(magnitude == kMaxSigned + 1 ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude));
}

namespace {

// A decimal integer as text spells it: its sign and its magnitude, none when the magnitude is
// beyond 64 bits.
struct IntegerText {
  bool negative = false;
  std::optional<std::uint64_t> magnitude;
};

std::optional<IntegerText> integer_text(std::string_view value) {
  const auto text = normalised(value);
  if (!text || text->empty()) return std::nullopt;
  std::size_t pos = 0;
  IntegerText read{.negative = (*text)[0] == '-'};
  if ((*text)[0] == '-' || (*text)[0] == '+') pos = 1;
  std::string digits;
  const auto end = digit_run(*text, pos, digits);
  if (!end || *end != text->size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [ptr, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error == std::errc()) read.magnitude = magnitude;
  return read;
}

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::optional<Value> int_from_text(std::string_view value) {
  const auto read = integer_text(value);
  if (!read || !read->magnitude) return std::nullopt;
  return integer_from_magnitude(read->negative, *read->magnitude);
}

namespace {

// Whether the out-of-range decimal `number` (ASCII digits, an optional '.', an optional exponent)
// is below 1 in magnitude: where its first non-zero digit sits, moved by the exponent. A plain
// "0.000...1" underflows as surely as "1e-999".
bool below_one(std::string_view number) {
  const std::size_t exponent_at = number.find('e');
  const std::string_view mantissa = number.substr(0, exponent_at);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // The power of ten of the first significant digit, bounded well beyond any double.
  constexpr std::int64_t bound = 1'000'000'000;
  std::int64_t place = first < point ? static_cast<std::int64_t>(point - first - 1)
                                     : -static_cast<std::int64_t>(first - point);
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = number.substr(exponent_at + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    std::int64_t exponent = 0;
    for (char digit : digits) exponent = std::min(bound, exponent * 10 + (digit - '0'));
    place += negative ? -exponent : exponent;
  }
  return place < 0;
}

}  // namespace

std::optional<double> float_from_text(std::string_view value) {
  const auto text = normalised(value);
  if (!text || text->empty()) return std::nullopt;
  std::size_t pos = 0;
  double sign = 1.0;
  if ((*text)[0] == '-' || (*text)[0] == '+') {
    sign = (*text)[0] == '-' ? -1.0 : 1.0;
    pos = 1;
  }
  const std::string word = unicode::ascii_lower(std::string_view(*text).substr(pos));
  if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // digits [. [digits]] | . digits, then an optional exponent; digits join single underscores.
  std::string number;
  bool any_digits = false;
  if (auto end = digit_run(*text, pos, number)) {
    pos = *end;
    any_digits = true;
  }
  if (pos < text->size() && (*text)[pos] == '.') {
    number.push_back('.');
    ++pos;
    if (auto end = digit_run(*text, pos, number)) {
      pos = *end;
      any_digits = true;
    }
  }
  if (!any_digits) return std::nullopt;
  if (pos < text->size() && ((*text)[pos] == 'e' || (*text)[pos] == 'E')) {
    number.push_back('e');
    ++pos;
    if (pos < text->size() && ((*text)[pos] == '-' || (*text)[pos] == '+')) {
      number.push_back((*text)[pos++]);
    }
    const auto end = digit_run(*text, pos, number);
    if (!end) return std::nullopt;
    pos = *end;
  }
  if (pos != text->size()) return std::nullopt;
  double magnitude = 0;
  const auto [ptr, error] =
      std::from_chars(number.data(), number.data() + number.size(), magnitude);
  if (ptr != number.data() + number.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large overflows to infinity and too small underflows to zero, as float() does.
    magnitude = below_one(number) ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return sign * magnitude;
}

std::int64_t py_int(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return as_int(value);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(number)) throw OverflowError("cannot convert float infinity to integer");
    const double truncated = std::trunc(number);
    // 2^63 is exact as a double: anything from it up does not fit.
    if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) {
      throw ValueError(fmt::format("integer {} is too large for a 64-bit signed integer",
                                   repr_float(truncated)));
    }
    return static_cast<std::int64_t>(truncated);
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto integer = int_from_text(text)) return as_int(*integer);
    throw ValueError("invalid literal for int() with base 10: " + repr_string(text));
  }
  throw TypeError(
      fmt::format("int() argument must be a string, a bytes-like object or a real number, not '{}'",
                  type_name(value)));
}

std::int64_t py_int_clamped(const Value& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxInt) ? kMaxInt
                                                                            : as_int(value);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isnan(number) && !std::isinf(number)) {
      // 2^63 is exact as a double: anything from it up does not fit.
      const double truncated = std::trunc(number);
      if (truncated >= 9223372036854775808.0) return kMaxInt;
      if (truncated < -9223372036854775808.0) return kMinInt;
    }
  }
  if (value.is_string()) {
    if (const auto read = integer_text(value.get_ref<const std::string&>())) {
      if (!read->magnitude) return read->negative ? kMinInt : kMaxInt;
      const std::optional<Value> integer = integer_from_magnitude(read->negative, *read->magnitude);
      if (!integer) return kMinInt;
      return py_int_clamped(*integer);
    }
  }
  return py_int(value);
}

double py_float(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto number = float_from_text(text)) return *number;
    throw ValueError("could not convert string to float: " + repr_string(text));
  }
  throw TypeError(fmt::format("float() argument must be a string or a real number, not '{}'",
                              type_name(value)));
}

}  // namespace korvel::host
