#include "korvel/runtime/policy.hpp"

#include <algorithm>
#include <cmath>

namespace korvel::runtime {

double RetryPolicy::get_delay(std::int64_t attempt) const {
  double delay = base_delay_ms;
  if (backoff_strategy == "linear") {
    delay = base_delay_ms * static_cast<double>(attempt);
  } else if (backoff_strategy == "exponential") {
    delay = base_delay_ms * std::pow(2.0, static_cast<double>(attempt - 1));
  }
  return std::min(delay, max_delay_ms);
}

}  // namespace korvel::runtime
