// `cancelling()`: whose cancellation a CancelledError is.
//
// A CancelledError may come from a cancel of the current task (its caller gave up, a time-out
// scope's deadline passed, the loop is shutting down), or from something the task awaited that
// ended cancelled on its own: a worker the code cancelled and then awaited, a part that raised one.
// Only the first is the caller's. Code that decides from a CancelledError asks here instead of
// keeping a flag of its own:
//
//   try {
//     co_await step();
//   } catch (const korvel::async::CancelledError&) {
//     if (korvel::async::cancelling() > 0) throw;  // our caller's cancel: pass it on
//     record_failure("the step was cancelled");    // the step's own outcome
//   }
#pragma once

namespace korvel::async {

// The cancel requests made on the current task and not withdrawn (a time-out scope withdraws its
// own when it leaves); 0 outside a task. Like a task's count of cancellations under way: it stays
// above zero while the task handles the CancelledError a request caused.
int cancelling() noexcept;

}  // namespace korvel::async
