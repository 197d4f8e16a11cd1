#include "korvel/foundation/resilience/registry.hpp"

namespace korvel::foundation::resilience {

std::shared_ptr<CircuitBreaker> CircuitBreakerRegistry::get(
    const std::string& concern, std::optional<CircuitBreakerConfig> config) {
  if (auto* breaker = breakers_.get(concern)) return *breaker;
  auto breaker = std::make_shared<CircuitBreaker>(config.value_or(CircuitBreakerConfig{}));
  breakers_.insert_or_assign(concern, breaker);
  return breaker;
}

void CircuitBreakerRegistry::reset(const std::optional<std::string>& concern) {
  if (concern) {
    breakers_.erase(*concern);
  } else {
    breakers_.clear();
  }
}

}  // namespace korvel::foundation::resilience
