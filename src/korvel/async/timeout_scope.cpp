#include "korvel/async/timeout_scope.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvel/async/internal/misuse_check.hpp"
#include "korvel/async/internal/task_state.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async {

TimeoutScope::~TimeoutScope() {
#ifndef NDEBUG
  if (entered_ && !left_) internal::fail_destroyed_while_waited("TimeoutScope");
#endif
  timer_.cancel();
}

void TimeoutScope::enter() {
  if (entered_) throw RuntimeError("a TimeoutScope runs only once; create a new one");
  entered_ = true;
  task_ = internal::current_task();
  if (task_ == nullptr) throw RuntimeError("TimeoutScope::run must be awaited inside a task");
  entered_at_ = CancelMark();
  if (std::isinf(ms_) && ms_ > 0) return;
  timer_ = task_->loop().call_later(ms_, [this] {
    expired_ = true;
    if (task_->cancel()) own_request_ = task_->last_cancel_request();
  });
}

bool TimeoutScope::leave(bool cancelled) noexcept {
  if (left_) return false;
  left_ = true;
  timer_.cancel();
  if (!expired_) return false;
  task_->uncancel(own_request_);
  return cancelled && !entered_at_.caller_cancelled();
}

namespace internal {

void throw_timeout(double ms) { throw TimeoutError(fmt::format("timed out after {} ms", ms)); }

}  // namespace internal

}  // namespace korvel::async
