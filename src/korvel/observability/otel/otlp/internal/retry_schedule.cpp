#include "korvel/observability/otel/otlp/internal/retry_schedule.hpp"

#include <algorithm>

namespace korvel::observability::otel::internal {
namespace {

constexpr double MAX_BACKOFF_MS = 32000;
// The time a shortened wait leaves the last post to reach the receiver and be answered (at most
// half of what is left).
constexpr double LAST_POST_ROOM_MS = 1000;

}  // namespace

std::optional<double> RetrySchedule::wait_after_failure(double now_ms,
                                                        std::optional<double> hint_ms) {
  const double left = deadline_ms_ - now_ms;
  // A receiver's positive hint is the wait: it knows when it will be back, and a back-off grown
  // past the hint would give the batch up while the receiver could still take it. Such a wait
  // leaves the back-off where it stood.
  if (hint_ms && *hint_ms > 0) {
    if (*hint_ms >= left) return std::nullopt;
    return *hint_ms;
  }
  // "Retry-After: 0" from a rate-limiting gateway keeps the back-off, or the body would be
  // re-posted in a busy loop.
  const double backoff = backoff_ms_;
  backoff_ms_ = std::min(backoff_ms_ * 2, MAX_BACKOFF_MS);
  if (backoff < left) return backoff;
  // A receiver back before the deadline but after the next doubling would otherwise lose the
  // batch with much of the time-out unused; one shortened wait per export keeps this no flood.
  if (last_post_made_ || left <= 0) return std::nullopt;
  last_post_made_ = true;
  return left - std::min(LAST_POST_ROOM_MS, left / 2);
}

}  // namespace korvel::observability::otel::internal
