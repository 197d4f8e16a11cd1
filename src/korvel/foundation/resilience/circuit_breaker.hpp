// Circuit breaker: a book-keeper that stops calls to a dependency that keeps failing.
//
// The breaker never runs the guarded operation. Callers ask `allow_request()` before a call and
// report its outcome with exactly one of `record_success()` or `record_failure()`. After
// `failure_threshold` consecutive failures the breaker opens and refuses calls; once
// `recovery_timeout_ms` has passed since the last failure it reads HALF_OPEN and admits calls
// again; `success_threshold` consecutive successes close it.
//
//   korvel::foundation::resilience::CircuitBreaker breaker({.failure_threshold = 3});
//   if (breaker.allow_request()) {
//     try { call(); breaker.record_success(); } catch (const std::exception&) {
//       breaker.record_failure();
//     }
//   }
#pragma once

#include <boost/describe.hpp>

#include <cstddef>
#include <functional>

namespace korvel::foundation::resilience {

enum class CircuitState { CLOSED, OPEN, HALF_OPEN };
BOOST_DESCRIBE_ENUM(CircuitState, CLOSED, OPEN, HALF_OPEN)

// The settings of one breaker. Values are taken unchecked: zero, negative or unusual settings
// only move the points at which the breaker's comparisons hold.
struct CircuitBreakerConfig {
  int failure_threshold = 5;
  double recovery_timeout_ms = 30000.0;
  int success_threshold = 2;

  bool operator==(const CircuitBreakerConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(CircuitBreakerConfig, (),
                      (failure_threshold, recovery_timeout_ms, success_threshold))

// Counts consecutive failures and successes and derives whether calls may go ahead.
//
// Every operation takes constant time and raises nothing. The monotonic clock (`monotonic_ms`,
// replaceable in tests) is read only by `record_failure()` and by `state()` while the stored state
// is OPEN; no timer moves the breaker out of OPEN. Not thread-safe: it lives on the loop thread
// like every library object.
class CircuitBreaker {
 public:
  explicit CircuitBreaker(CircuitBreakerConfig config = {});
  virtual ~CircuitBreaker() = default;

  int failure_threshold() const noexcept { return config_.failure_threshold; }
  double recovery_timeout_ms() const noexcept { return config_.recovery_timeout_ms; }
  int success_threshold() const noexcept { return config_.success_threshold; }

  // The state; a stored OPEN whose recovery time has passed (elapsed >= recovery_timeout_ms)
  // becomes HALF_OPEN here, on the first read after that moment.
  CircuitState state();
  // Failures since the last recorded success.
  int failure_count() const noexcept { return failure_count_; }

  // True unless `state()` reads OPEN; HALF_OPEN admits every request.
  bool allow_request();
  // Clears the failure run; closes the breaker once `success_threshold` successes follow one
  // another, whatever the state.
  void record_success();
  // Extends the failure run and restarts the recovery period; opens the breaker once the run
  // reaches `failure_threshold`, whatever the state.
  void record_failure();

 private:
  CircuitBreakerConfig config_;
  int failure_count_ = 0;
  int success_count_ = 0;
  CircuitState state_ = CircuitState::CLOSED;
  double last_failure_ms_ = 0.0;  // monotonic time of the last failure
};

}  // namespace korvel::foundation::resilience

template <>
struct std::hash<korvel::foundation::resilience::CircuitBreakerConfig> {
  std::size_t operator()(const korvel::foundation::resilience::CircuitBreakerConfig& config) const;
};
