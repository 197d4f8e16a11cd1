#include "korvel/config/internal/env_value.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <unicode/uchar.h>

#include "korvel/config/flags.hpp"
#include "korvel/config/internal/literals.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::config::internal {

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

// `text` without the surrounding whitespace the host's number readers skip, with the decimal
// digits of every script ("８０", "٨٠") as ASCII digits: the host's readers take them all.
std::optional<std::string> trimmed(std::string_view text) {
  if (!host::unicode::is_valid_utf8(text)) return std::nullopt;
  std::u32string code_points = host::unicode::to_code_points(host::unicode::strip(text));
  for (char32_t& c : code_points) {
    if (c >= 0x80 && host::unicode::isdecimal(c)) {
      c = static_cast<char32_t>(U'0' + u_charDigitValue(static_cast<UChar32>(c)));
    }
  }
  return host::unicode::from_code_points(code_points);
}

std::optional<Value> as_integer(std::string_view value) {
  const auto text = trimmed(value);
  if (!text || text->empty()) return std::nullopt;
  std::size_t pos = 0;
  const bool negative = (*text)[0] == '-';
  if ((*text)[0] == '-' || (*text)[0] == '+') pos = 1;
  std::string digits;
  const auto end = digit_run(*text, pos, digits);
  if (!end || *end != text->size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [ptr, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc()) return std::nullopt;  // beyond 64 bits: read as a float instead
  return integer_value(negative, magnitude);
}

std::optional<Value> as_float(std::string_view value) {
  const auto text = trimmed(value);
  if (!text || text->empty()) return std::nullopt;
  std::size_t pos = 0;
  double sign = 1.0;
  if ((*text)[0] == '-' || (*text)[0] == '+') {
    sign = (*text)[0] == '-' ? -1.0 : 1.0;
    pos = 1;
  }
  const std::string word = host::unicode::ascii_lower(std::string_view(*text).substr(pos));
  if (word == "inf" || word == "infinity")
    return Value(sign * std::numeric_limits<double>::infinity());
  if (word == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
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
    magnitude =
        number.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return Value(sign * magnitude);
}

}  // namespace

Value cast_env_value(std::string_view value) {
  if (auto flag = parse_flag(value)) return *flag;
  if (auto integer = as_integer(value)) return *integer;
  if (auto number = as_float(value)) return *number;
  return std::string(value);
}

}  // namespace korvel::config::internal
