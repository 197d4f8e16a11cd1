// Whose cancellation a CancelledError is: `CancelMark`, `cancelling()` and `uncancel()`.
//
// A CancelledError may come from a cancel of the current task (its caller gave up, a time-out
// scope's deadline passed, the loop is shutting down), or from something the task awaited that
// ended cancelled on its own: a worker the code cancelled and then awaited, a part that raised one.
// Only the first is the caller's. Code that decides from a CancelledError marks where its step
// began and asks the mark, instead of keeping a flag of its own or reading the bare count (a task
// that once handled a cancel and went on keeps that request counted until it withdraws it):
//
//   korvel::async::CancelMark mark;
//   try {
//     co_await step();
//   } catch (const korvel::async::CancelledError&) {
//     if (mark.caller_cancelled()) throw;  // our caller's cancel: pass it on
//     record_failure("the step was cancelled");  // the step's own outcome
//   }
//
// A task that handles a cancel of its own and goes on withdraws it, so that nothing later in the
// task (its own code or a part it calls) reads it as still under way:
//
//   try {
//     co_await wait_for_the_user();  // "stop" pressed: this wait is cancelled
//   } catch (const korvel::async::CancelledError&) {
//     korvel::async::uncancel();  // handled: the task goes on as if never cancelled
//   }
//   co_await next_step();  // cancelling() is 0 again
#pragma once

#include <cstdint>

namespace korvel::async {

// The cancel requests made on the current task and not withdrawn (a time-out scope withdraws its
// own when it leaves); 0 outside a task. It stays above zero while the task handles the
// CancelledError a request caused, and after, unless the task withdraws the request (`uncancel`):
// a count above zero does not say that the caller's cancel is under way now; ask a `CancelMark`.
int cancelling() noexcept;

// Withdraws the newest cancel request of the current task that has already reached it (its
// CancelledError was raised, or is on its way, or it was passed on to what the task awaits), for
// a task that handled that cancel and goes on. A withdrawn request is gone: a time-out scope
// whose deadline made it no longer withdraws it when it leaves, and no mark reads it. A request
// still pending (made while the task ran, its CancelledError due at the next suspension) is not
// withdrawn. Returns the requests left; 0 and no effect outside a task, and no effect when no
// request has reached the task.
int uncancel() noexcept;

// Taken where a step begins, on the task that runs the step, and asked on that task. A
// CancelledError the step ends with is the caller's when a cancel request of this task arrived
// since the mark (a request made before it and not yet delivered counts as arriving in the step)
// and was not withdrawn; otherwise it is the failure of the part that raised it. Requests that
// reached the task before the mark, handled or not, never count. Outside a task nothing is the
// caller's. Marks nest: each reads only what arrived since it was taken.
class CancelMark {
 public:
  CancelMark() noexcept;
  bool caller_cancelled() const noexcept;

 private:
  std::uint64_t settled_through_;  // the task's last request that had reached it at the mark
};

}  // namespace korvel::async
