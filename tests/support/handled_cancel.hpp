// The caller shape under which a part's own CancelledError must still read as the part's failure:
// a task that was cancelled once while it waited, caught the CancelledError and went on without
// withdrawing the request (async::cancelling() is 1 as the work starts). And the check that a real
// cancel of such a caller still cancels the work at once.
//
//   // The part's own cancel is its failure, whatever its caller handled before:
//   EXPECT_EQ(run_virtual(test_support::after_a_handled_cancel(outcome_of(part))), "failed");
//   // The caller's own cancel still ends it when it comes:
//   EXPECT_TRUE(run_virtual(test_support::cancelled_at_once_after_a_handled_cancel(hang(part),
//   5)));
#pragma once

#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"
#include "support/cancel_after.hpp"

namespace korvel::test_support {

template <class T>
async::Task<T> handle_a_cancel_then(async::Task<T> work) {
  try {
    co_await async::sleep(60000);  // cancelled by after_a_handled_cancel
  } catch (const async::CancelledError&) {
  }
  co_return co_await std::move(work);
}

// Runs `work` in a task of its own that handled a cancel before it (see above) and hands back
// what `work` ends with. Cancelling the caller passes on to that task.
template <class T>
async::Task<T> after_a_handled_cancel(async::Task<T> work) {
  auto task = async::spawn(handle_a_cancel_then(std::move(work)));
  co_await async::yield_now();  // the task is waiting now
  task.cancel();
  co_return co_await task;
}

// `work` as a caller runs it: a fresh one, or, with `handled_a_cancel_before`, one that handled a
// cancel before (after_a_handled_cancel). For tables of both callers.
template <class T>
async::Task<T> by_caller(bool handled_a_cancel_before, async::Task<T> work) {
  if (!handled_a_cancel_before) return work;
  return after_a_handled_cancel(std::move(work));
}

// On a virtual-time loop: whether `work`, run after a handled cancel, ends in CancelledError at the
// very moment its caller is cancelled, `ms` after it began (`work` must not end sooner by itself).
template <class T>
async::Task<bool> cancelled_at_once_after_a_handled_cancel(async::Task<T> work, double ms) {
  const double began = async::current_loop().time();
  const bool cancelled = co_await cancelled_after(after_a_handled_cancel(std::move(work)), ms);
  co_return cancelled&& async::current_loop().time() == began + ms;
}

}  // namespace korvel::test_support
