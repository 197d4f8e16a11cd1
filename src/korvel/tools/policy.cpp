#include "korvel/tools/policy.hpp"

#include <algorithm>
#include <cmath>

namespace korvel::tools {

double RetryPolicy::calculate_delay(int attempt) const {
  return std::min(initial_delay_ms * std::pow(multiplier, attempt), max_delay_ms);
}

}  // namespace korvel::tools
