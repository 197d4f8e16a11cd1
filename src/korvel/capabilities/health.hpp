// Health of capability implementations.
//
// `HealthStatus` counts consecutive failures and derives a state and score from them (two
// failures degrade, the third makes the implementation unhealthy, one success restores it).
// `HealthMonitor` spaces checks by an interval and turns one asynchronous check into a new status.
//
//   HealthStatus health;
//   health.record_failure("timeout");   // DEGRADED, 0.8
//   HealthMonitor monitor;
//   if (monitor.should_check()) health = co_await monitor.check(ping);
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"

namespace korvel::capabilities {

enum class HealthState { HEALTHY, DEGRADED, UNHEALTHY, UNKNOWN };
BOOST_DESCRIBE_ENUM(HealthState, HEALTHY, DEGRADED, UNHEALTHY, UNKNOWN)

// One implementation's health. `UNKNOWN` only until the first success or failure is recorded.
struct HealthStatus {
  HealthState status = HealthState::UNKNOWN;
  double health_score = 1.0;
  std::int64_t consecutive_failures = 0;
  std::optional<host::Timestamp> last_check{};
  std::optional<std::string> message{};
  std::exception_ptr error{};

  // HEALTHY, score 1.0, counter 0, message and error cleared, `last_check` now.
  void record_success();
  // Counts one failure and keeps `message`/`error` as given (absent clears them): DEGRADED with
  // score 1.0 - 0.2 per failure for one or two failures, UNHEALTHY with 0.0 from the third.
  void record_failure(std::optional<std::string> message = std::nullopt,
                      std::exception_ptr error = nullptr);
};
BOOST_DESCRIBE_STRUCT(HealthStatus, (),
                      (status, health_score, consecutive_failures, last_check, message, error))
KORVEL_RECORD_EQUALITY(HealthStatus)

// Spaces health checks by an interval; keeps no status of its own.
class HealthMonitor {
 public:
  using Checker = std::function<async::Task<bool>()>;

  explicit HealthMonitor(std::int64_t check_interval_ms = 60000)
      : check_interval_ms_(check_interval_ms) {}

  std::int64_t check_interval_ms() const noexcept { return check_interval_ms_; }

  // True before the first check and once `check_interval_ms` have passed since the last one
  // started (measured on the monotonic clock, so setting the wall clock cannot stall checks).
  bool should_check() const;

  // Runs `checker` and judges its one outcome: HEALTHY on true; UNHEALTHY with "Health check
  // returned False" on false; UNHEALTHY with the error's text and the error itself when it
  // raises, also with a CancelledError it raised while nobody cancelled the caller. A cancel of
  // the caller passes through.
  async::Task<HealthStatus> check(Checker checker);

 private:
  std::int64_t check_interval_ms_;
  std::optional<double> last_check_started_ms_{};
};

}  // namespace korvel::capabilities
