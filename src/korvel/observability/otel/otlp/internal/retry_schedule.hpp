// When an OTLP export tries again after a retryable failure, and when it gives up: one schedule
// per export, fed each failure as it comes.
//
//   RetrySchedule schedule(loop.time() + timeout_ms);
//   if (auto wait = schedule.wait_after_failure(loop.time(), hint_ms)) co_await sleep(*wait);
//   else give_up();
#pragma once

#include <optional>

namespace korvel::observability::otel::internal {

class RetrySchedule {
 public:
  // `deadline_ms` is the export's deadline in the clock the waits are read against.
  explicit RetrySchedule(double deadline_ms) noexcept : deadline_ms_(deadline_ms) {}

  // The wait before the next post, after a failure at `now_ms` for which the receiver asked to
  // wait `hint_ms` (its Retry-After, if any); none when the export should give up.
  //
  // A positive hint is the wait, and one that would reach the deadline gives up. Without one
  // (no hint, a hint of 0, a connection that failed) the wait is a back-off that doubles from
  // one second (up to 32 s); a back-off that would reach the deadline is shortened once, so that
  // one last post still lands within the time-out, and the failure after it gives up.
  std::optional<double> wait_after_failure(double now_ms, std::optional<double> hint_ms);

 private:
  double deadline_ms_;
  double backoff_ms_ = 1000;
  bool last_post_made_ = false;
};

}  // namespace korvel::observability::otel::internal
