#include "korvel/foundation/resilience/retry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "korvel/errors/retryable.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::foundation::resilience {

namespace {

// Uniform in [0, 1) from a generator shared by every policy of the thread.
double unit_random() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

RetryPolicy::RetryPolicy(RetryOptions options) : options_(std::move(options)) {
  if (options_.max_retries < 0) {
    throw ValueError(
        fmt::format("max_retries must be 0 or more, got {}; use 0 to make exactly one attempt",
                    options_.max_retries));
  }
}

double RetryPolicy::get_delay(int attempt) const {
  const std::string& strategy = options_.backoff_strategy;
  const double base = options_.base_delay_ms;
  double delay = base;
  if (strategy == "linear") {
    delay = base * (static_cast<double>(attempt) + 1.0);  // attempt + 1 overflows an int
  } else if (strategy == "exponential") {
    delay = base * std::pow(2.0, attempt);
  } else if (strategy == "jitter") {
    delay = base * std::pow(2.0, attempt) * (0.5 + unit_random());
  }
  return std::min(delay, options_.max_delay_ms);
}

bool RetryPolicy::is_retryable(const std::exception& error) const {
  // Work that says it must not be done again (a request that may have reached a server that may
  // have acted on it) is not, whatever its class.
  if (const auto* advice = dynamic_cast<const errors::Retryable*>(&error);
      advice != nullptr && !advice->retryable()) {
    return false;
  }
  const auto& types = options_.retryable_exceptions;
  return types.empty() || std::any_of(types.begin(), types.end(),
                                      [&](const ErrorType& type) { return type.matches(error); });
}

}  // namespace korvel::foundation::resilience
