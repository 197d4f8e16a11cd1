#include "korvel/capabilities/health.hpp"

#include <algorithm>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"

namespace korvel::capabilities {

void HealthStatus::record_success() {
  status = HealthState::HEALTHY;
  health_score = 1.0;
  consecutive_failures = 0;
  last_check = host::now_utc();
  message.reset();
  error = nullptr;
}

void HealthStatus::record_failure(std::optional<std::string> failure_message,
                                  std::exception_ptr failure) {
  consecutive_failures += 1;
  last_check = host::now_utc();
  message = std::move(failure_message);
  error = std::move(failure);
  if (consecutive_failures >= 3) {
    status = HealthState::UNHEALTHY;
    health_score = 0.0;
  } else if (consecutive_failures >= 1) {
    status = HealthState::DEGRADED;
    health_score = std::max(0.0, 1.0 - static_cast<double>(consecutive_failures) * 0.2);
  }
}

bool HealthMonitor::should_check() const {
  if (!last_check_started_ms_) return true;
  return host::monotonic_ms() - *last_check_started_ms_ >= static_cast<double>(check_interval_ms_);
}

async::Task<HealthStatus> HealthMonitor::check(Checker checker) {
  last_check_started_ms_ = host::monotonic_ms();
  HealthStatus result;
  async::CancelMark mark;
  try {
    bool healthy = co_await checker();
    if (healthy) {
      result.status = HealthState::HEALTHY;
      result.record_success();
    } else {
      result = {.status = HealthState::UNHEALTHY,
                .health_score = 0.0,
                .last_check = host::now_utc(),
                .message = "Health check returned False"};
    }
  } catch (const std::exception& e) {
    result = {.status = HealthState::UNHEALTHY,
              .health_score = 0.0,
              .last_check = host::now_utc(),
              .message = std::string(e.what()),
              .error = std::current_exception()};
  } catch (const async::CancelledError& cancelled) {
    // The caller's cancel ends the check; one the checker raised while nobody cancelled the
    // caller is its failure.
    if (mark.caller_cancelled()) throw;
    result = {.status = HealthState::UNHEALTHY,
              .health_score = 0.0,
              .last_check = host::now_utc(),
              .message = cancelled.message(),
              .error = std::current_exception()};
  }
  co_return result;
}

}  // namespace korvel::capabilities
