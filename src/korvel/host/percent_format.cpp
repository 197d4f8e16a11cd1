// `percent_format` (declared in text.hpp): the host's `%` operator for log templates.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/escape.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

namespace {

enum Flag : unsigned { kLeft = 1, kSign = 2, kBlank = 4, kAlternate = 8, kZero = 16 };

// The largest precision of a numeric conversion: past every digit a double can hold exactly.
constexpr int kMaxNumberPrecision = 4096;

struct Spec {
  unsigned flags = 0;
  int width = -1;
  int precision = -1;
  char type = 0;
};

// The display form with every non-ASCII code point escaped, as the host's `ascii()` writes it.
std::string ascii_form(const Value& value) {
  const std::string shown = repr(value);
  std::string out;
  out.reserve(shown.size());
  std::size_t pos = 0;
  while (pos < shown.size()) {
    const auto byte = static_cast<unsigned char>(shown[pos]);
    if (byte < 0x80) {
      out.push_back(shown[pos++]);
      continue;
    }
    // The display form escapes stray bytes and surrogates, so every sequence here decodes.
    const internal::Utf8Step step = internal::decode_utf8(shown, pos, internal::Surrogates::allow);
    internal::append_code_point_escape(out, step.code_point);
    pos += step.length;
  }
  return out;
}

// The first `count` code points of `text`.
std::string_view first_code_points(std::string_view text, size_t count) {
  std::size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) {
    const internal::Utf8Step step = internal::decode_utf8(text, pos, internal::Surrogates::allow);
    pos += step.fault == internal::Utf8Fault::none ? step.length : 1;
  }
  return text.substr(0, pos);
}

// Pads `body` to the conversion's width: left-justified with spaces, or right-justified with zeros
// inserted after the first `sign_length` characters (numbers) or with leading spaces.
void append_padded(std::string& out, std::string_view body, const Spec& spec, bool zero_allowed,
                   size_t sign_length = 0) {
  const size_t length = internal::count_code_points(body);
  const size_t fill = spec.width > 0 && static_cast<size_t>(spec.width) > length
                          ? static_cast<size_t>(spec.width) - length
                          : 0;
  if (spec.flags & kLeft) {
    out += body;
    out.append(fill, ' ');
  } else if ((spec.flags & kZero) && zero_allowed) {
    out += body.substr(0, sign_length);
    out.append(fill, '0');
    out += body.substr(sign_length);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string_view sign_of(bool negative, const Spec& spec) {
  if (negative) return "-";
  if (spec.flags & kSign) return "+";
  if (spec.flags & kBlank) return " ";
  return "";
}

// An integer argument's magnitude in decimal digits, for %d when the argument is a float whose
// integral part exceeds the 64-bit range.
std::string float_integral_digits(double magnitude) {
  char buffer[400];
  const int length = std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
  return std::string(buffer, length);
}

void append_integer(std::string& out, const Value& arg, const Spec& spec) {
  const bool decimal = spec.type == 'd' || spec.type == 'i' || spec.type == 'u';
  bool negative = false;
  uint64_t magnitude = 0;
  std::string digits;
  if (arg.is_boolean()) {
    magnitude = arg.get<bool>() ? 1 : 0;
  } else if (arg.is_number_unsigned()) {
    magnitude = arg.get<uint64_t>();
  } else if (arg.is_number_integer()) {
    const int64_t value = arg.get<int64_t>();
    negative = value < 0;
    magnitude = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  } else if (arg.is_number_float() && decimal) {
    const double value = arg.get<double>();
    if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(value)) throw OverflowError("cannot convert float infinity to integer");
    const double integral = std::trunc(value);
    negative = integral < 0;
    digits = float_integral_digits(std::fabs(integral));
  } else {
    throw TypeError(fmt::format("%{} format: {} is required, not {}", spec.type,
                                decimal ? "a real number" : "an integer", type_name(arg)));
  }
  if (digits.empty()) {
    const int base = decimal ? 10 : spec.type == 'o' ? 8 : 16;
    char buffer[72];
    digits.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, magnitude, base).ptr);
    if (spec.type == 'X') {
      for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (spec.precision > 0 && digits.size() < static_cast<size_t>(spec.precision)) {
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  std::string body(sign_of(negative, spec));
  if ((spec.flags & kAlternate) && !decimal) {
    body += '0';
    body += spec.type == 'o' ? 'o' : spec.type;
  }
  const size_t sign_length = body.size();
  body += digits;
  append_padded(out, body, spec, true, sign_length);
}

void append_float(std::string& out, const Value& arg, const Spec& spec) {
  if (!arg.is_number() && !arg.is_boolean()) {
    throw TypeError(fmt::format("must be real number, not {}", type_name(arg)));
  }
  const double value = arg.is_boolean() ? (arg.get<bool>() ? 1.0 : 0.0) : arg.get<double>();
  const bool upper = spec.type == 'E' || spec.type == 'F' || spec.type == 'G';
  std::string body(sign_of(std::signbit(value) && !std::isnan(value), spec));
  const size_t sign_length = body.size();
  if (!std::isfinite(value)) {
    body += std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
  } else {
    char pattern[8];
    char* end = pattern;
    *end++ = '%';
    if (spec.flags & kAlternate) *end++ = '#';
    *end++ = '.';
    *end++ = '*';
    *end++ = spec.type;
    *end = '\0';
    const int precision = spec.precision < 0 ? 6 : spec.precision;
    const double magnitude = std::fabs(value);
    const int length = std::snprintf(nullptr, 0, pattern, precision, magnitude);
    std::string digits(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(digits.data(), digits.size(), pattern, precision, magnitude);
    digits.resize(static_cast<size_t>(length));
    body += digits;
  }
  append_padded(out, body, spec, true, sign_length);
}

bool is_one_code_point(const std::string& text) { return internal::count_code_points(text) == 1; }

void append_char(std::string& out, const Value& arg, const Spec& spec) {
  std::string body;
  if (arg.is_number_integer() || arg.is_boolean()) {
    // Unsigned values beyond the int64 range are out of range too; -1 stands for them.
    const int64_t code = arg.is_boolean() ? arg.get<bool>()
                         : arg.is_number_unsigned() && arg.get<uint64_t>() > 0x10FFFF
                             ? -1
                             : arg.get<int64_t>();
    if (code < 0 || code > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
    internal::append_utf8(body, static_cast<char32_t>(code));
  } else if (arg.is_string() && is_one_code_point(arg.get_ref<const std::string&>())) {
    body = arg.get<std::string>();
  } else {
    throw TypeError("%c requires int or char");
  }
  append_padded(out, body, spec, false);
}

void append_text(std::string& out, const Value& arg, const Spec& spec) {
  const std::string text = spec.type == 's'   ? str_form(arg)
                           : spec.type == 'r' ? repr(arg)
                                              : ascii_form(arg);
  std::string_view shown = text;
  if (spec.precision >= 0) shown = first_code_points(text, static_cast<size_t>(spec.precision));
  append_padded(out, shown, spec, false);
}

// Walks a template once, writing literal text and one conversion per `%` specification.
class PercentFormatter {
 public:
  PercentFormatter(std::string_view tmpl, const std::vector<Value>& args)
      : tmpl_(tmpl),
        args_(args),
        mapping_(args.size() == 1 && args[0].is_object() ? &args[0] : nullptr) {}

  std::string run() {
    std::string out;
    out.reserve(tmpl_.size() + 16 * args_.size());
    while (pos_ < tmpl_.size()) {
      const size_t percent = tmpl_.find('%', pos_);
      out += tmpl_.substr(pos_, percent == std::string_view::npos ? percent : percent - pos_);
      if (percent == std::string_view::npos) break;
      pos_ = percent + 1;
      convert(out);
    }
    if (mapping_ == nullptr && next_arg_ < args_.size()) {
      throw TypeError("not all arguments converted during string formatting");
    }
    return out;
  }

 private:
  char peek() const {
    if (pos_ >= tmpl_.size()) throw ValueError("incomplete format");
    return tmpl_[pos_];
  }

  const Value& next_arg() {
    if (keyed_ || next_arg_ >= args_.size()) {
      throw TypeError("not enough arguments for format string");
    }
    return args_[next_arg_++];
  }

  const Value& keyed_arg() {
    size_t depth = 1;
    const size_t start = ++pos_;
    for (; depth > 0; ++pos_) {
      if (pos_ >= tmpl_.size()) throw ValueError("incomplete format key");
      if (tmpl_[pos_] == '(') ++depth;
      if (tmpl_[pos_] == ')') --depth;
    }
    if (mapping_ == nullptr) throw TypeError("format requires a mapping");
    keyed_ = true;
    return at_key(*mapping_, tmpl_.substr(start, pos_ - 1 - start));
  }

  int star_arg() {
    const Value& arg = next_arg();
    if (!arg.is_number_integer() && !arg.is_boolean()) throw TypeError("* wants int");
    const int64_t value = arg.is_boolean() ? arg.get<bool>() : as_int(arg);
    if (value > std::numeric_limits<int>::max() || value < -std::numeric_limits<int>::max()) {
      throw ValueError("width or precision too big");
    }
    return static_cast<int>(value);
  }

  int number() {
    int value = 0;
    while (pos_ < tmpl_.size() && tmpl_[pos_] >= '0' && tmpl_[pos_] <= '9') {
      if (value > (std::numeric_limits<int>::max() - 9) / 10) {
        throw ValueError("width or precision too big");
      }
      value = value * 10 + (tmpl_[pos_++] - '0');
    }
    return value;
  }

  void convert(std::string& out) {
    if (peek() == '%') {
      out.push_back('%');
      ++pos_;
      return;
    }
    const Value* keyed = peek() == '(' ? &keyed_arg() : nullptr;
    Spec spec;
    for (bool more = true; more;) {
      switch (peek()) {
        case '-':
          spec.flags |= kLeft;
          break;
        case '+':
          spec.flags |= kSign;
          break;
        case ' ':
          spec.flags |= kBlank;
          break;
        case '#':
          spec.flags |= kAlternate;
          break;
        case '0':
          spec.flags |= kZero;
          break;
        default:
          more = false;
          continue;
      }
      ++pos_;
    }
    if (peek() == '*') {
      ++pos_;
      spec.width = star_arg();
      if (spec.width < 0) {
        spec.flags |= kLeft;
        spec.width = -spec.width;
      }
    } else {
      spec.width = number();
    }
    if (peek() == '.') {
      ++pos_;
      if (peek() == '*') {
        ++pos_;
        spec.precision = std::max(star_arg(), 0);
      } else {
        spec.precision = number();
      }
    }
    while (peek() == 'h' || peek() == 'l' || peek() == 'L') ++pos_;
    spec.type = tmpl_[pos_];
    // Digits beyond this are zeros for a float and padding for an integer; writing a billion of
    // them would take seconds and gigabytes for text nobody can use. (Text conversions only cut.)
    if (spec.precision > kMaxNumberPrecision &&
        std::string_view("diuxXoeEfFgG").find(spec.type) != std::string_view::npos) {
      throw ValueError(fmt::format("precision too big: {} is more than {} digits", spec.precision,
                                   kMaxNumberPrecision));
    }
    write(out, spec, keyed);
    ++pos_;
  }

  void write(std::string& out, const Spec& spec, const Value* keyed) {
    // The argument is taken before the conversion is checked, as the host does.
    const Value& arg = keyed ? *keyed : next_arg();
    switch (spec.type) {
      case 's':
      case 'r':
      case 'a':
        return append_text(out, arg, spec);
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        return append_integer(out, arg, spec);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        return append_float(out, arg, spec);
      case 'c':
        return append_char(out, arg, spec);
      default:
        raise_unsupported();
    }
  }

  [[noreturn]] void raise_unsupported() const {
    const internal::Utf8Step step = internal::decode_utf8(tmpl_, pos_, internal::Surrogates::allow);
    const uint32_t code_point = step.fault == internal::Utf8Fault::none
                                    ? step.code_point
                                    : static_cast<unsigned char>(tmpl_[pos_]);
    const char shown =
        code_point >= 0x20 && code_point < 0x7F ? static_cast<char>(code_point) : '?';
    throw ValueError(fmt::format("unsupported format character '{}' (0x{:x}) at index {}", shown,
                                 code_point, internal::count_code_points(tmpl_.substr(0, pos_))));
  }

  std::string_view tmpl_;
  const std::vector<Value>& args_;
  const Value* mapping_;
  size_t pos_ = 0;
  size_t next_arg_ = 0;
  bool keyed_ = false;
};

}  // namespace

std::string percent_format(std::string_view tmpl, const std::vector<Value>& args) {
  return PercentFormatter(tmpl, args).run();
}

}  // namespace korvel::host
