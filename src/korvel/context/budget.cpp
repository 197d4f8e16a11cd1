#include "korvel/context/budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::context {

namespace {

Value usage(std::int64_t tokens, std::int64_t budget) {
  return Value{{"tokens", tokens}, {"budget", budget}, {"ok", tokens <= budget}};
}

// `tokens` truncated toward zero; beyond the 64-bit range, the nearest bound (a total of
// INT64_MAX with share 1.0 rounds up to 2^63, one past the largest value).
std::int64_t whole_tokens(double tokens) {
  using Limits = std::numeric_limits<std::int64_t>;
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  if (std::isnan(tokens)) throw ValueError("cannot convert float NaN to integer");
  if (tokens >= kTwoToThe63) return Limits::max();
  if (tokens < -kTwoToThe63) return Limits::min();
  return static_cast<std::int64_t>(tokens);
}

}  // namespace

const Allocation& ContextBudget::default_allocation() {
  static const Allocation kDefault = {{"memory", 0.4},
                                      {"knowledge", 0.25},
                                      {"tools", 0.15},
                                      {"conversation", 0.15},
                                      {"user_input", 0.05}};
  return kDefault;
}

ContextBudget::ContextBudget(std::int64_t total_budget)
    : total_(total_budget), allocation_(default_allocation()) {}

std::int64_t ContextBudget::get_budget(std::string_view source) const {
  const auto found = allocation_.find(std::string(source));
  const double share = found == allocation_.end() ? kFallbackShare : found->second;
  return whole_tokens(static_cast<double>(total_) * share);
}

Value ContextBudget::check(const AIContext& context) const {
  const std::int64_t memory_tokens = context.memory.token_estimate();
  const std::int64_t input_tokens = estimate_tokens(context.user_input);
  Value report = Value::object();
  report["memory"] = usage(memory_tokens, get_budget("memory"));
  report["user_input"] = usage(input_tokens, get_budget("user_input"));
  report["total"] = usage(memory_tokens + input_tokens, total_);
  return report;
}

std::int64_t estimate_tokens(std::string_view text) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(host::unicode::length(text) / 4));
}

}  // namespace korvel::context
