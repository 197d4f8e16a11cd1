// `append_formatted`: the format-specification mini-language, laid out field by field as the host
// does it (fill and alignment, sign, `z`, `#`, `0`, width, grouping, precision, type), so that
// every spec the host accepts gives the same text and every spec it refuses the same error.
#include "korvel/host/internal/format_spec.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host::internal {

namespace {

using Size = std::int64_t;

// The code points of a spec, read one at a time where the parser stands (a stray byte counts as
// one of its own). A spec built from nested fields may be long, but the parser looks at its first
// few code points only: nothing is decoded ahead.
class SpecReader {
 public:
  explicit SpecReader(std::string_view text) : text_(text) {}

  // Whether more than `ahead` code points are left.
  bool has(std::size_t ahead = 0) const {
    std::size_t pos = pos_;
    for (std::size_t i = 0; i < ahead && pos < text_.size(); ++i) pos += step(pos).length;
    return pos < text_.size();
  }
  // The code point `ahead` places on; `has(ahead)` must hold.
  char32_t code_point(std::size_t ahead = 0) const {
    std::size_t pos = pos_;
    for (std::size_t i = 0; i < ahead; ++i) pos += step(pos).length;
    return step(pos).code_point;
  }
  // The bytes of the code point where the parser stands; `has()` must hold.
  std::string_view bytes() const { return text_.substr(pos_, step(pos_).length); }
  void advance(std::size_t count = 1) {
    for (std::size_t i = 0; i < count; ++i) pos_ += step(pos_).length;
  }

 private:
  Utf8Step step(std::size_t pos) const {
    Utf8Step found = decode_utf8(text_, pos, Surrogates::allow);
    if (found.fault != Utf8Fault::none) {
      found.code_point = static_cast<unsigned char>(text_[pos]);
      found.length = 1;
    }
    return found;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

enum class Grouping { none, comma, underscore, underscore_four };

struct Spec {
  std::string_view fill = " ";
  char32_t align = 0;
  bool alternate = false;
  bool no_negative_zero = false;
  char32_t sign = 0;
  Size width = -1;
  Grouping grouping = Grouping::none;
  Size precision = -1;
  char32_t type = 0;

  bool zero_fill() const { return fill == "0"; }
};

// A code point in a message: itself when printable ASCII, else `\x..`.
std::string shown(char32_t code_point) {
  if (code_point > 32 && code_point < 128) return std::string(1, static_cast<char>(code_point));
  return fmt::format("\\x{:x}", static_cast<std::uint32_t>(code_point));
}

[[noreturn]] void unknown_type(char32_t type, std::string_view type_name) {
  throw ValueError(
      fmt::format("Unknown format code '{}' for object of type '{}'", shown(type), type_name));
}

// Reads a run of decimal digits where `reader` stands; answers how many were read.
Size read_integer(SpecReader& reader, Size& result) {
  Size accumulator = 0;
  Size count = 0;
  for (; reader.has(); reader.advance(), ++count) {
    const int digit = decimal_value(reader.code_point());
    if (digit < 0) break;
    if (accumulator > (std::numeric_limits<Size>::max() - digit) / 10) {
      throw ValueError("Too many decimal digits in format string");
    }
    accumulator = accumulator * 10 + digit;
  }
  result = accumulator;
  return count;
}

bool is_align(char32_t c) { return c == '<' || c == '>' || c == '=' || c == '^'; }
bool is_sign(char32_t c) { return c == ' ' || c == '+' || c == '-'; }

Spec parse_spec(std::string_view text, std::string_view type_name, char32_t default_type,
                char32_t default_align) {
  SpecReader reader(text);
  Spec spec;
  spec.align = default_align;
  spec.type = default_type;
  bool align_given = false;
  bool fill_given = false;
  if (reader.has(1) && is_align(reader.code_point(1))) {
    spec.align = reader.code_point(1);
    spec.fill = reader.bytes();
    fill_given = align_given = true;
    reader.advance(2);
  } else if (reader.has() && is_align(reader.code_point())) {
    spec.align = reader.code_point();
    align_given = true;
    reader.advance();
  }
  if (reader.has() && is_sign(reader.code_point())) {
    spec.sign = reader.code_point();
    reader.advance();
  }
  if (reader.has() && reader.code_point() == 'z') {
    spec.no_negative_zero = true;
    reader.advance();
  }
  if (reader.has() && reader.code_point() == '#') {
    spec.alternate = true;
    reader.advance();
  }
  if (!fill_given && reader.has() && reader.code_point() == '0') {
    spec.fill = "0";
    if (!align_given && default_align == '>') spec.align = '=';
    reader.advance();
  }
  if (read_integer(reader, spec.width) == 0) spec.width = -1;
  if (reader.has() && reader.code_point() == ',') {
    spec.grouping = Grouping::comma;
    reader.advance();
  }
  if (reader.has() && reader.code_point() == '_') {
    if (spec.grouping != Grouping::none) throw ValueError("Cannot specify both ',' and '_'.");
    spec.grouping = Grouping::underscore;
    reader.advance();
  }
  if (reader.has() && reader.code_point() == ',' && spec.grouping == Grouping::underscore) {
    throw ValueError("Cannot specify both ',' and '_'.");
  }
  if (reader.has() && reader.code_point() == '.') {
    reader.advance();
    if (read_integer(reader, spec.precision) == 0) {
      throw ValueError("Format specifier missing precision");
    }
  }
  if (reader.has(1)) {
    throw ValueError(
        fmt::format("Invalid format specifier '{}' for object of type '{}'", text, type_name));
  }
  if (reader.has()) spec.type = reader.code_point();
  if (spec.grouping != Grouping::none) {
    switch (spec.type) {
      case 'd':
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G':
      case '%':
      case 'F':
      case 0:
        break;
      case 'b':
      case 'o':
      case 'x':
      case 'X':
        // Underscores group hexadecimal, octal and binary digits by four.
        if (spec.grouping == Grouping::underscore) {
          spec.grouping = Grouping::underscore_four;
          break;
        }
        [[fallthrough]];
      default:
        throw ValueError(fmt::format("Cannot specify '{}' with '{}'.",
                                     spec.grouping == Grouping::comma ? ',' : '_',
                                     shown(spec.type)));
    }
  }
  return spec;
}

// The bytes `count` copies of `fill` take, or SIZE_MAX when that many do not fit in a size.
std::size_t fill_bytes(std::string_view fill, Size count) {
  std::size_t bytes = 0;
  if (count <= 0) return 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(count), fill.size(), &bytes)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return bytes;
}

// Makes room in `out` for a field of `content` bytes and `padding` bytes of fill, refusing a
// field that would take the formatted text past `max_bytes`: a width asks for that many
// characters, and a template from data may ask for more than the machine holds.
void reserve_field(std::string& out, std::size_t content, std::size_t padding,
                   std::size_t max_bytes) {
  const std::size_t room = max_bytes - std::min(max_bytes, out.size());
  if (content > room || padding > room - content) {
    throw ValueError(fmt::format(
        "Format result too large: the field would make the formatted text longer than {} bytes "
        "(FormatOptions.max_result_bytes)",
        max_bytes));
  }
  out.reserve(out.size() + content + padding);
}

void append_fill(std::string& out, std::string_view fill, Size count) {
  if (count <= 0) return;
  if (fill.size() == 1) {
    out.append(static_cast<std::size_t>(count), fill.front());
    return;
  }
  for (Size i = 0; i < count; ++i) out += fill;
}

void append_text(std::string& out, std::string_view text, const Spec& spec, std::size_t max_bytes) {
  if (spec.sign != 0) {
    throw ValueError(spec.sign == ' ' ? "Space not allowed in string format specifier"
                                      : "Sign not allowed in string format specifier");
  }
  if (spec.no_negative_zero) {
    throw ValueError("Negative zero coercion (z) not allowed in string format specifier");
  }
  if (spec.alternate) throw ValueError("Alternate form (#) not allowed in string format specifier");
  if (spec.align == '=') throw ValueError("'=' alignment not allowed in string format specifier");
  auto length = static_cast<Size>(count_code_points(text));
  if ((spec.width == -1 || spec.width <= length) &&
      (spec.precision == -1 || spec.precision >= length)) {
    out += text;
    return;
  }
  if (spec.precision >= 0 && length >= spec.precision) {
    std::size_t pos = 0;
    for (Size i = 0; i < spec.precision; ++i) {
      const Utf8Step step = decode_utf8(text, pos, Surrogates::allow);
      pos += step.fault == Utf8Fault::none ? step.length : 1;
    }
    text = text.substr(0, pos);
    length = spec.precision;
  }
  const Size total = std::max(spec.width, length);
  const Size left = spec.align == '>'   ? total - length
                    : spec.align == '^' ? (total - length) / 2
                                        : 0;
  reserve_field(out, text.size(), fill_bytes(spec.fill, total - length), max_bytes);
  append_fill(out, spec.fill, left);
  out += text;
  append_fill(out, spec.fill, total - length - left);
}

// How the digits before the decimal point are grouped, and by what.
struct Separator {
  char mark = 0;  // 0: no grouping
  Size every = 0;
};

Separator separator_of(const Spec& spec, bool current_locale) {
  if (current_locale) return {};  // the C locale groups nothing
  switch (spec.grouping) {
    case Grouping::comma:
      return {',', 3};
    case Grouping::underscore:
      return {'_', 3};
    case Grouping::underscore_four:
      return {'_', 4};
    case Grouping::none:
      break;
  }
  return {};
}

// `digits` grouped from the right, left-padded with zeros (grouped too) to at least `min_width`.
std::string grouped(std::string_view digits, Size min_width, Separator separator) {
  std::string reversed;
  min_width = std::max<Size>(0, min_width);
  auto remaining = static_cast<Size>(digits.size());
  bool with_mark = false;
  const auto take = [&](Size length) {
    const Size zeros = std::max<Size>(0, length - remaining);
    const Size chars = std::max<Size>(0, std::min(remaining, length));
    if (with_mark) reversed.push_back(separator.mark);
    for (Size i = 0; i < chars; ++i) reversed.push_back(digits[remaining - 1 - i]);
    reversed.append(zeros, '0');
    with_mark = true;
    remaining -= chars;
    min_width -= length;
  };
  bool done = false;
  if (separator.mark != 0) {
    for (;;) {
      take(std::min(separator.every, std::max({remaining, min_width, Size{1}})));
      if (remaining <= 0 && min_width <= 0) {
        done = true;
        break;
      }
      min_width -= 1;
    }
  }
  if (!done) take(std::max({remaining, min_width, Size{1}}));
  return {reversed.rbegin(), reversed.rend()};
}

// The parts of a formatted number: sign, prefix ("0x"), digits before the decimal point, the
// decimal point, and what follows it (fraction, exponent, "%", or a `c` character).
struct NumberParts {
  char sign = 0;  // '-' when negative
  std::string_view prefix{};
  std::string_view digits{};
  bool decimal_point = false;
  std::string_view remainder{};
  Size remainder_length = 0;  // in code points
};

void append_number(std::string& out, const Spec& spec, const NumberParts& parts,
                   Separator separator, bool upper, std::size_t max_bytes) {
  char sign = 0;
  if (spec.sign == '+') {
    sign = parts.sign == '-' ? '-' : '+';
  } else if (spec.sign == ' ') {
    sign = parts.sign == '-' ? '-' : ' ';
  } else if (parts.sign == '-') {
    sign = '-';
  }
  const Size fixed = (sign != 0 ? 1 : 0) + static_cast<Size>(parts.prefix.size()) +
                     (parts.decimal_point ? 1 : 0) + parts.remainder_length;
  const Size min_width = spec.zero_fill() && spec.align == '=' ? spec.width - fixed : 0;
  // Zero padding is made with the digits: the width is checked before they are built.
  reserve_field(out, 0, fill_bytes("0", min_width), max_bytes);
  std::string digits =
      parts.digits.empty() ? std::string() : grouped(parts.digits, min_width, separator);
  Size left = 0;
  Size inner = 0;
  Size right = 0;
  if (const Size padding = spec.width - (fixed + static_cast<Size>(digits.size())); padding > 0) {
    switch (spec.align) {
      case '<':
        right = padding;
        break;
      case '^':
        left = padding / 2;
        right = padding - left;
        break;
      case '=':
        inner = padding;
        break;
      default:
        left = padding;
    }
  }
  const std::size_t content = (sign != 0 ? 1 : 0) + parts.prefix.size() + digits.size() +
                              (parts.decimal_point ? 1 : 0) + parts.remainder.size();
  reserve_field(out, content, fill_bytes(spec.fill, left + inner + right), max_bytes);
  append_fill(out, spec.fill, left);
  if (sign != 0) out.push_back(sign);
  for (char c : parts.prefix) out.push_back(upper ? static_cast<char>(std::toupper(c)) : c);
  append_fill(out, spec.fill, inner);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(c));
  }
  out += digits;
  if (parts.decimal_point) out.push_back('.');
  out += parts.remainder;
  append_fill(out, spec.fill, right);
}

struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

void append_integer(std::string& out, Integer value, const Spec& spec, std::size_t max_bytes) {
  if (spec.precision != -1) throw ValueError("Precision not allowed in integer format specifier");
  if (spec.no_negative_zero) {
    throw ValueError("Negative zero coercion (z) not allowed in integer format specifier");
  }
  if (spec.type == 'c') {
    if (spec.sign != 0) throw ValueError("Sign not allowed with integer format specifier 'c'");
    if (spec.alternate) {
      throw ValueError("Alternate form (#) not allowed with integer format specifier 'c'");
    }
    if (!value.negative &&
        value.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw OverflowError("Python int too large to convert to C long");
    }
    if (value.negative || value.magnitude > 0x10FFFF) {
      throw OverflowError("%c arg not in range(0x110000)");
    }
    std::string character;
    append_utf8(character, static_cast<char32_t>(value.magnitude));
    append_number(out, spec, {.remainder = character, .remainder_length = 1}, {}, false, max_bytes);
    return;
  }
  const int base = spec.type == 'b'                       ? 2
                   : spec.type == 'o'                     ? 8
                   : spec.type == 'x' || spec.type == 'X' ? 16
                                                          : 10;
  char buffer[72];
  const std::string_view digits(
      buffer,
      static_cast<std::size_t>(
          std::to_chars(buffer, buffer + sizeof buffer, value.magnitude, base).ptr - buffer));
  const std::string_view prefix = !spec.alternate ? ""
                                  : base == 2     ? "0b"
                                  : base == 8     ? "0o"
                                  : base == 16    ? "0x"
                                                  : "";
  append_number(out, spec,
                {.sign = value.negative && value.magnitude != 0 ? '-' : char{0},
                 .prefix = prefix,
                 .digits = digits},
                separator_of(spec, spec.type == 'n'), spec.type == 'X', max_bytes);
}

// Correctly rounded decimal digits of a finite, non-negative `value`, trailing zeros dropped, and
// the position of the decimal point relative to them.
struct Digits {
  std::string digits;
  Size point = 0;
};

std::string printed(const char* pattern, int precision, double value) {
  const int length = std::snprintf(nullptr, 0, pattern, precision, value);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, precision, value);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void drop_trailing_zeros(std::string& digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

// `count` significant digits (count >= 1), or the shortest that read back (count 0).
Digits significant_digits(double value, int count) {
  if (value == 0.0) return {"0", 1};
  std::string text;
  if (count == 0) {
    char buffer[64];
    text.assign(
        buffer,
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr);
  } else {
    text = printed("%.*e", count - 1, value);
  }
  const std::size_t e = text.find('e');
  Digits result;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') result.digits.push_back(text[i]);
  }
  drop_trailing_zeros(result.digits);
  result.point = std::stoll(text.substr(e + 1)) + 1;
  return result;
}

// The digits of `value` rounded to `count` places after the decimal point.
Digits fixed_digits(double value, int count) {
  if (value == 0.0) return {"0", 1};
  const std::string text = printed("%.*f", count, value);
  const std::size_t dot = std::min(text.find('.'), text.size());
  std::string all = text.substr(0, dot) + (dot < text.size() ? text.substr(dot + 1) : "");
  const std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return {"", -static_cast<Size>(count)};
  Digits result{all.substr(first), static_cast<Size>(dot) - static_cast<Size>(first)};
  drop_trailing_zeros(result.digits);
  return result;
}

// The float as the host's float-to-text routine writes it for one of the codes 'e', 'f', 'g' and
// 'r' (shortest), before any padding.
std::string float_text(double value, char code, int precision, bool add_dot_0, bool alternate,
                       bool no_negative_zero, bool upper) {
  bool negative = std::signbit(value);
  std::string out;
  if (!std::isfinite(value)) {
    if (std::isnan(value)) negative = false;
    if (negative) out.push_back('-');
    out += std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    return out;
  }
  const double magnitude = std::fabs(value);
  Digits found = code == 'f'   ? fixed_digits(magnitude, precision)
                 : code == 'r' ? significant_digits(magnitude, 0)
                               : significant_digits(magnitude, precision);
  const std::string& digits = found.digits;
  const auto length = static_cast<Size>(digits.size());
  Size point = found.point;
  if (no_negative_zero && negative && (digits.empty() || digits == "0")) negative = false;

  Size end = length;
  bool exponent_form = false;
  switch (code) {
    case 'e':
      exponent_form = true;
      end = precision;
      break;
    case 'f':
      end = point + precision;
      break;
    case 'g':
      exponent_form = point <= -4 || point > (add_dot_0 ? precision - 1 : precision);
      if (alternate) end = precision;
      break;
    default:  // 'r'
      exponent_form = point <= -4 || point > 16;
  }
  Size exponent = 0;
  if (exponent_form) {
    exponent = point - 1;
    point = 1;
  }
  const Size start = point <= 0 ? point - 1 : 0;
  end = !exponent_form && add_dot_0 ? std::max(end, point + 1) : std::max(end, point);

  if (negative) out.push_back('-');
  if (point <= 0) {
    out.append(static_cast<std::size_t>(point - start), '0');
    out.push_back('.');
    out.append(static_cast<std::size_t>(-point), '0');
  } else {
    out.append(static_cast<std::size_t>(-start), '0');
  }
  if (0 < point && point <= length) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += digits;
  }
  if (length < point) {
    out.append(static_cast<std::size_t>(point - length), '0');
    out.push_back('.');
    out.append(static_cast<std::size_t>(end - point), '0');
  } else {
    out.append(static_cast<std::size_t>(end - length), '0');
  }
  if (out.back() == '.' && !alternate) out.pop_back();
  if (exponent_form) {
    out.push_back(upper ? 'E' : 'e');
    out += fmt::format("{:+03d}", exponent);
  }
  return out;
}

void append_float(std::string& out, double value, const Spec& spec, std::size_t max_bytes) {
  if (spec.precision > kMaxFormatPrecision) {
    throw ValueError(fmt::format("precision too big: {} is more than {} digits", spec.precision,
                                 kMaxFormatPrecision));
  }
  auto precision = static_cast<int>(spec.precision);
  char32_t type = spec.type;
  bool add_dot_0 = false;
  int default_precision = 6;
  if (type == 0) {
    // No type: the shortest form, or 'g' that keeps a fractional digit when a precision is given.
    add_dot_0 = true;
    type = 'r';
    default_precision = 0;
  }
  if (type == 'n') type = 'g';
  bool percent = false;
  if (type == '%') {
    type = 'f';
    value *= 100;
    percent = true;
  }
  if (precision < 0) {
    precision = default_precision;
  } else if (type == 'r') {
    type = 'g';
  }
  const bool upper = type == 'E' || type == 'F' || type == 'G';
  char code = static_cast<char>(std::tolower(static_cast<int>(type)));
  if (code == 'e') ++precision;
  if (code == 'g' && precision == 0) precision = 1;
  std::string text =
      float_text(value, code, precision, add_dot_0, spec.alternate, spec.no_negative_zero, upper);
  if (percent) text.push_back('%');

  NumberParts parts;
  std::string_view body = text;
  if (!body.empty() && body.front() == '-') {
    parts.sign = '-';
    body.remove_prefix(1);
  }
  const std::size_t digits_end = std::min(body.find_first_not_of("0123456789"), body.size());
  parts.digits = body.substr(0, digits_end);
  std::size_t rest = digits_end;
  if (rest < body.size() && body[rest] == '.') {
    parts.decimal_point = true;
    ++rest;
  }
  parts.remainder = body.substr(rest);
  parts.remainder_length = static_cast<Size>(parts.remainder.size());
  append_number(out, spec, parts, separator_of(spec, spec.type == 'n'), false, max_bytes);
}

}  // namespace

int decimal_value(char32_t code_point) noexcept {
  if (code_point >= '0' && code_point <= '9') return static_cast<int>(code_point - '0');
  if (code_point < 0x80) return -1;
  if (u_charType(static_cast<UChar32>(code_point)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(code_point));
}

void append_formatted(std::string& out, const Value& value, std::string_view spec,
                      std::size_t max_bytes) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (spec.empty()) {
      out += text;
      return;
    }
    const Spec parsed = parse_spec(spec, "str", 's', '<');
    if (parsed.type != 's') unknown_type(parsed.type, "str");
    append_text(out, text, parsed, max_bytes);
    return;
  }
  if (value.is_number_float()) {
    if (spec.empty()) {
      out += repr_float(value.get<double>());
      return;
    }
    const Spec parsed = parse_spec(spec, "float", 0, '>');
    switch (parsed.type) {
      case 0:
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'n':
      case '%':
        return append_float(out, value.get<double>(), parsed, max_bytes);
      default:
        unknown_type(parsed.type, "float");
    }
  }
  if (value.is_boolean() || value.is_number_integer()) {
    if (spec.empty()) {
      out += str_form(value);
      return;
    }
    const std::string_view type_name = value.is_boolean() ? "bool" : "int";
    Integer integer;
    double as_double = 0;
    if (value.is_boolean()) {
      integer.magnitude = value.get<bool>() ? 1 : 0;
      as_double = static_cast<double>(integer.magnitude);
    } else if (value.is_number_unsigned()) {
      integer.magnitude = value.get<std::uint64_t>();
      as_double = static_cast<double>(integer.magnitude);
    } else {
      const auto number = value.get<std::int64_t>();
      integer.negative = number < 0;
      integer.magnitude = integer.negative ? static_cast<std::uint64_t>(-(number + 1)) + 1
                                           : static_cast<std::uint64_t>(number);
      as_double = static_cast<double>(number);
    }
    const Spec parsed = parse_spec(spec, type_name, 'd', '>');
    switch (parsed.type) {
      case 'b':
      case 'c':
      case 'd':
      case 'o':
      case 'x':
      case 'X':
      case 'n':
        return append_integer(out, integer, parsed, max_bytes);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case '%':
        return append_float(out, as_double, parsed, max_bytes);
      default:
        unknown_type(parsed.type, type_name);
    }
  }
  if (!spec.empty()) {
    throw TypeError(
        fmt::format("unsupported format string passed to {}.__format__", type_name(value)));
  }
  out += str_form(value);
}

}  // namespace korvel::host::internal
