// The settings under which the tool runtime runs calls: how often and after what wait a failed
// call is tried again, the tools' circuit breaker (one recorded success closes it when half
// open), and the policy record bundling them with the per-attempt time-out and batch limits.
// Nothing here checks its values.
//
//   ToolExecutionPolicy policy{.timeout_ms = 5000, .max_concurrent = 4};
//   policy.retry.calculate_delay(2);   // 400.0 with the defaults
#pragma once

#include <memory>
#include <optional>

#include "korvel/foundation/resilience/circuit_breaker.hpp"

namespace korvel::tools {

// Attempts after the first one and the waits between them, in milliseconds.
struct RetryPolicy {
  int max_retries = 3;
  double initial_delay_ms = 100.0;
  double max_delay_ms = 5000.0;
  double multiplier = 2.0;

  // The wait after the failed attempt `attempt` (from 0): initial × multiplier^attempt, capped
  // by `max_delay_ms`; no jitter.
  double calculate_delay(int attempt) const;

  bool operator==(const RetryPolicy&) const = default;
};

// The tools' breaker: the foundation breaker whose half-open state closes after one success.
class CircuitBreaker : public foundation::resilience::CircuitBreaker {
 public:
  explicit CircuitBreaker(int failure_threshold = 5, double recovery_timeout_ms = 30000.0)
      : foundation::resilience::CircuitBreaker({.failure_threshold = failure_threshold,
                                                .recovery_timeout_ms = recovery_timeout_ms,
                                                .success_threshold = 1}) {}
};

struct ToolExecutionPolicy {
  // The time-out of each single attempt; also the figure quoted when it expires.
  double timeout_ms = 30000;
  RetryPolicy retry{};
  // The template of the per-tool breakers: only its threshold and recovery time are read.
  std::shared_ptr<CircuitBreaker> circuit_breaker = std::make_shared<CircuitBreaker>();
  // Cost budget of one batch.
  std::optional<double> budget_limit{};
  // Calls of one batch that may run at once; below 1 means no bound.
  std::optional<int> max_concurrent{};
};

}  // namespace korvel::tools
