#include "korvel/foundation/resilience/circuit_breaker.hpp"

#include <boost/container_hash/hash.hpp>

#include "korvel/host/timestamp.hpp"

namespace korvel::foundation::resilience {

CircuitBreaker::CircuitBreaker(CircuitBreakerConfig config) : config_(config) {}

CircuitState CircuitBreaker::state() {
  if (state_ == CircuitState::OPEN) {
    const double elapsed_ms = host::monotonic_ms() - last_failure_ms_;
    if (elapsed_ms >= config_.recovery_timeout_ms) state_ = CircuitState::HALF_OPEN;
  }
  return state_;
}

bool CircuitBreaker::allow_request() { return state() != CircuitState::OPEN; }

void CircuitBreaker::record_success() {
  failure_count_ = 0;
  ++success_count_;
  if (success_count_ >= config_.success_threshold) {
    state_ = CircuitState::CLOSED;
    success_count_ = 0;
  }
}

void CircuitBreaker::record_failure() {
  ++failure_count_;
  success_count_ = 0;
  last_failure_ms_ = host::monotonic_ms();
  if (failure_count_ >= config_.failure_threshold) state_ = CircuitState::OPEN;
}

}  // namespace korvel::foundation::resilience

std::size_t std::hash<korvel::foundation::resilience::CircuitBreakerConfig>::operator()(
    const korvel::foundation::resilience::CircuitBreakerConfig& config) const {
  std::size_t seed = 0;
  boost::hash_combine(seed, config.failure_threshold);
  boost::hash_combine(seed, config.recovery_timeout_ms);
  boost::hash_combine(seed, config.success_threshold);
  return seed;
}
