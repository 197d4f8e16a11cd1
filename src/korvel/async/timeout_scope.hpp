// `TimeoutScope`: a deadline around a piece of work that can tell afterwards whether it was its own
// deadline that stopped the work.
//
// When the deadline passes, the task running the work is cancelled; the work unwinds (its cleanup
// runs) and `run` raises TimeoutError in place of the CancelledError. A cancellation from outside
// stays a CancelledError, so callers can tell the two apart:
//
//   korvel::async::TimeoutScope scope(500.0);
//   try {
//     reply = co_await scope.run(ask_model(prompt));
//   } catch (const korvel::TimeoutError&) {
//     // scope.expired() is true here
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

namespace internal {
class TaskState;

// Raises the TimeoutError of a deadline of `ms` milliseconds.
[[noreturn]] void throw_timeout(double ms);
}  // namespace internal

class TimeoutScope {
 public:
  // A deadline `ms` milliseconds after `run` starts; infinity means no deadline. The deadline
  // fires on the loop's next turn when `ms` <= 0, so work that finishes without suspending still
  // completes.
  explicit TimeoutScope(double ms) noexcept : ms_(ms) {}
  // The dev build aborts when the scope dies while its run() is in progress.
  ~TimeoutScope();
  TimeoutScope(const TimeoutScope&) = delete;
  TimeoutScope& operator=(const TimeoutScope&) = delete;

  // Runs `body` inline under the deadline and returns its value. Raises TimeoutError when the
  // deadline cancelled it, and passes every other outcome through, CancelledError included. A
  // scope runs once (RuntimeError after). The scope must outlive the returned task: await it at
  // once.
  template <class T>
  Task<T> run(Task<T> body) {
    return guard(this, ms_, std::move(body));
  }

  // True once the deadline has passed, whether or not the work had already finished.
  bool expired() const noexcept { return expired_; }

 private:
  template <class T>
  friend Task<T> wait_for(Task<T> task, double ms);

  // Runs `body` under `scope`, or, when `scope` is null, under a scope of `ms` of its own kept in
  // the same frame (one frame for `wait_for`, not two); that one times out at once for `ms` <= 0
  // without starting `body`.
  template <class T>
  static Task<T> guard(TimeoutScope* scope, double ms, Task<T> body);

  // Arms the deadline on the current task.
  void enter();
  // Disarms it and withdraws its own cancellation request, unless the body withdrew it already
  // (`uncancel`). Returns true when a CancelledError leaving the body was caused by this deadline
  // alone, no other request having arrived since `enter` (it becomes a TimeoutError).
  bool leave(bool cancelled) noexcept;

  double ms_;
  internal::TaskState* task_ = nullptr;
  TimerHandle timer_;
  CancelMark entered_at_;          // taken by enter
  std::uint64_t own_request_ = 0;  // the cancellation request the deadline made
  bool entered_ = false;
  bool left_ = false;
  bool expired_ = false;
};

template <class T>
Task<T> TimeoutScope::guard(TimeoutScope* scope, double ms, Task<T> body) {
  std::optional<TimeoutScope> own;
  if (scope == nullptr) {
    if (ms <= 0) internal::throw_timeout(ms);
    scope = &own.emplace(ms);
  }
  scope->enter();
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      scope->leave(false);
    } else {
      T value = co_await std::move(body);
      scope->leave(false);
      co_return value;
    }
  } catch (const CancelledError&) {
    if (scope->leave(true)) internal::throw_timeout(scope->ms_);
    throw;
  } catch (...) {
    scope->leave(false);
    throw;
  }
}

}  // namespace korvel::async
