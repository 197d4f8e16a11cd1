#include "korvel/rag/internal/replies.hpp"

#include <exception>
#include <string>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/lines.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::rag::internal {

namespace {

const host::Regex& number_pattern() {
  static const host::Regex pattern(R"(\d*\.?\d+)");
  return pattern;
}

bool minus_signed(std::string_view before) {
  constexpr std::string_view MINUS_SIGN = "\u2212";
  return before.ends_with('-') || before.ends_with(MINUS_SIGN);
}

}  // namespace

std::string query_key(std::string_view text) {
  return host::unicode::lower(host::unicode::strip(text));
}

std::string first_line(std::string_view reply) {
  const std::string trimmed = host::unicode::strip(reply);
  if (trimmed.empty()) return {};
  return host::unicode::strip(host::unicode::splitlines(trimmed).front());
}

std::optional<FirstNumber> first_number(std::string_view text) {
  std::optional<host::RegexMatch> match = number_pattern().search(text);
  if (!match) return std::nullopt;
  FirstNumber number{.end = match->byte_end()};
  if (!minus_signed(text.substr(0, match->byte_start()))) {
    // Digits of any script read as their values; a run too long for a double is infinite.
    number.value = host::float_from_text(*match->group()).value_or(0.0);
  }
  return number;
}

Value failure_fields(const std::exception& error) {
  return Value{{"error", error.what()}, {"error_type", host::class_name_of(error)}};
}

Value handled_failure_fields(const async::CancelMark& mark) {
  try {
    throw;
  } catch (const std::exception& error) {
    return failure_fields(error);
  } catch (const async::CancelledError& cancelled) {
    if (mark.caller_cancelled()) throw;  // the caller's cancel: pass it on
    return Value{{"error", cancelled.message()},
                 {"error_type", std::string(cancelled.class_name())}};
  }
}

}  // namespace korvel::rag::internal
