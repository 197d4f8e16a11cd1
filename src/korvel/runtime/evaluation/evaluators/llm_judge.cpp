#include "korvel/runtime/evaluation/evaluators/llm_judge.hpp"

#include <algorithm>
#include <string>

#include "korvel/host/number_text.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

// Digits are written [0-9]: under Unicode classes \d would also take other scripts' digits.
constexpr std::string_view NUMBER = R"(-?(?:[0-9]+(?:\.[0-9]+)?|\.[0-9]+))";
constexpr std::string_view DENOMINATOR = R"([0-9]+(?:\.[0-9]+)?|\.[0-9]+)";

// Groups: 1 the number, 2 the denominator after "/", 3 a "%" touching what precedes it.
std::string value_pattern() {
  return "(" + std::string(NUMBER) + R"()(?:\s*/\s*()" + std::string(DENOMINATOR) + "))?(%)?";
}

const host::Regex& labelled_pattern() {
  static const host::Regex pattern(
      R"((?:score|rating|relevance|faithfulness)\s*[:=]\s*)" + value_pattern(),
      host::RegexFlags::ignorecase);
  return pattern;
}

const host::Regex& bare_pattern() {
  static const host::Regex pattern(value_pattern());
  return pattern;
}

// The matched texts are ASCII numbers; too many digits read as an infinity or a zero.
double number_of(const std::string& text) { return host::float_from_text(text).value_or(0.0); }

std::optional<double> value_of(const host::RegexMatch& match) {
  double value = number_of(*match.group(1));
  if (const auto& denominator = match.group(2)) {
    const double divisor = number_of(*denominator);
    if (divisor == 0.0) return std::nullopt;
    value /= divisor;
  } else if (match.group(3)) {
    value /= 100.0;
  }
  // In this order a NaN (infinity over infinity) ends at 0.0.
  return std::max(0.0, std::min(value, 1.0));
}

}  // namespace

std::optional<double> parse_judge_score_or_none(std::string_view response) {
  // The patterns need well-formed text; a broken byte is no digit either way.
  std::string repaired;
  if (!host::unicode::is_valid_utf8(response)) {
    repaired = host::unicode::repair_utf8(response);
    response = repaired;
  }
  if (auto labelled = labelled_pattern().search(response)) {
    if (auto value = value_of(*labelled)) return value;
  }
  if (auto bare = bare_pattern().search(response)) return value_of(*bare);
  return std::nullopt;
}

double parse_judge_score(std::string_view response) {
  return parse_judge_score_or_none(response).value_or(0.0);
}

}  // namespace korvel::runtime::evaluation::evaluators
