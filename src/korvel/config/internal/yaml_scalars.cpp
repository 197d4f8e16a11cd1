#include "korvel/config/internal/yaml_scalars.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvel/config/internal/literals.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::config::internal {

namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// YAML 1.1's patterns for plain integers and floats; a scalar is one when it matches whole.
constexpr std::string_view kIntPattern = R"(
    [-+]?0b[01_]+
  | [-+]?0x[0-9a-fA-F_]+
  | [-+]?0[0-7_]+
  | [-+]?0
  | [-+]?[1-9][0-9_]*
  | [-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+            # base 60
)";
constexpr std::string_view kFloatPattern = R"(
    [-+]?[0-9][0-9_]*\.[0-9_]*(?:[eE][-+][0-9]+)?
  | \.[0-9_]+(?:[eE][-+][0-9]+)?
  | [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*   # base 60
  | [-+]?\.(?:inf|Inf|INF)
  | \.(?:nan|NaN|NAN)
)";

bool looks_like_int(std::string_view text) {
  static const host::Regex kInt(kIntPattern, host::RegexFlags::verbose);
  return kInt.fullmatch(text).has_value();
}

bool looks_like_float(std::string_view text) {
  static const host::Regex kFloat(kFloatPattern, host::RegexFlags::verbose);
  return kFloat.fullmatch(text).has_value();
}

std::optional<bool> as_yaml_bool(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kTrue = {"yes",  "Yes", "YES", "true", "True",
                                                            "TRUE", "on",  "On",  "ON"};
  static constexpr std::array<std::string_view, 9> kFalse = {
      "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Scalar errors name the kind, never the text: the value may be a secret, and the reader adds
// where it stands.
[[noreturn]] void refuse(std::string_view kind) {
  throw ValueError(fmt::format("the value is not a valid {}", kind));
}

[[noreturn]] void refuse_wide_integer() { throw ValueError("the integer does not fit in 64 bits"); }

// The magnitude `digits` in `base`, signed by `negative`, as an integer Value.
Value signed_integer(bool negative, std::string_view digits, int base) {
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (digits.empty() || end != digits.data() + digits.size()) refuse("integer");
  std::optional<Value> value;
  if (error != std::errc::result_out_of_range) value = integer_value(negative, magnitude);
  if (!value) {
    refuse_wide_integer();
  }
  return *value;
}

std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

Value construct_int(std::string_view text) {
  std::string digits = without_underscores(text);
  bool negative = false;
  std::string_view body = digits;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "0") return 0;
  if (body.starts_with("0b")) return signed_integer(negative, body.substr(2), 2);
  if (body.starts_with("0x")) return signed_integer(negative, body.substr(2), 16);
  if (body.find(':') != std::string_view::npos) {
    std::int64_t total = 0;
    for (std::string_view part : split_colons(body)) {
      const Value digit = signed_integer(false, part, 10);
      if (__builtin_mul_overflow(total, 60, &total) ||
          __builtin_add_overflow(total, digit.get<std::int64_t>(), &total)) {
        refuse_wide_integer();
      }
    }
    return negative ? -total : total;
  }
  if (body.starts_with("0")) return signed_integer(negative, body.substr(1), 8);
  return signed_integer(negative, body, 10);
}

double parse_double(std::string_view digits) {
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    refuse("float");
  }
  return value;
}

Value construct_float(std::string_view text) {
  const std::string lowered = host::unicode::ascii_lower(without_underscores(text));
  double sign = 1.0;
  std::string_view body = lowered;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    if (body[0] == '-') sign = -1.0;
    body.remove_prefix(1);
  }
  if (body == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (body == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (body.find(':') != std::string_view::npos) {
    double total = 0;
    for (std::string_view part : split_colons(body)) total = total * 60 + parse_double(part);
    return sign * total;
  }
  return sign * parse_double(body);
}

}  // namespace

Value resolve_plain_scalar(std::string_view text) {
  if (auto flag = as_yaml_bool(text)) return *flag;
  if (looks_like_int(text)) return construct_int(text);
  if (looks_like_float(text)) return construct_float(text);
  return std::string(text);
}

Value construct_tagged_scalar(std::string_view tag, std::string_view text) {
  if (!tag.starts_with(kTagPrefix)) {
    throw ValueError(
        fmt::format("could not determine a constructor for the tag {}", host::repr_string(tag)));
  }
  const std::string_view kind = tag.substr(kTagPrefix.size());
  if (kind == "str") return std::string(text);
  if (kind == "null") return nullptr;
  if (kind == "bool") {
    if (auto flag = as_yaml_bool(host::unicode::ascii_lower(text))) return *flag;
    refuse("boolean");
  }
  if (kind == "int") {
    if (!looks_like_int(text)) refuse("integer");
    return construct_int(text);
  }
  if (kind == "float") {
    if (looks_like_int(text)) return construct_int(text).get<double>();
    if (!looks_like_float(text)) refuse("float");
    return construct_float(text);
  }
  throw ValueError(
      fmt::format("could not determine a constructor for the tag {}", host::repr_string(tag)));
}

}  // namespace korvel::config::internal
