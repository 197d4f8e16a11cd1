// Whose cancellation a CancelledError is: `CancelMark`, `cancelling()` and `uncancel()`.
//
// A CancelledError may come from a cancel of the current task (its caller gave up, a time-out
// scope's deadline passed, the loop is shutting down), or from something the task awaited that
// ended cancelled on its own: a worker the code cancelled and then awaited, a part that raised one.
// Only the first is the caller's. Code that decides from a CancelledError marks where its step
// began and asks the mark, instead of keeping a flag of its own or reading the bare count (a task
// that once handled a cancel and went on keeps that request counted):
//
//   korvel::async::CancelMark mark;
//   try {
//     co_await step();
//   } catch (const korvel::async::CancelledError&) {
//     if (mark.caller_cancelled()) throw;  // our caller's cancel: pass it on
//     record_failure("the step was cancelled");  // the step's own outcome
//   }
#pragma once

namespace korvel::async {

// The cancel requests made on the current task and not withdrawn (a time-out scope withdraws its
// own when it leaves); 0 outside a task. Like a task's count of cancellations under way: it stays
// above zero while the task handles the CancelledError a request caused, and after, unless the
// task withdraws it (`uncancel`).
int cancelling() noexcept;

// Withdraws one cancel request of the current task that has already reached it (its
// CancelledError was raised or is on its way), for a task that handled that cancel and goes on.
// Returns the requests left; 0 and no effect outside a task or when none has reached it.
int uncancel() noexcept;

// Taken where a step begins, on the task that runs the step. A CancelledError the step ends with
// is the caller's when a cancel request of this task arrived since the mark (a request made before
// it and not yet delivered counts as arriving in the step) and was not withdrawn; otherwise it is
// the failure of the part that raised it. Outside a task nothing is the caller's.
class CancelMark {
 public:
  CancelMark() noexcept;
  bool caller_cancelled() const noexcept;

 private:
  int settled_before_;
};

}  // namespace korvel::async
