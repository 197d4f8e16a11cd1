// Cancelling a running task from a test: spawn it, wait on the loop's clock (virtual time in the
// tests that use it, so the wait costs nothing), cancel it, and see whether awaiting it then
// raises CancelledError, as every cancelled operation must.
#pragma once

#include <functional>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"

namespace korvel::test_support {

// Whether `work`, spawned, then cancelled once `wait` (not started before `work` is) has ended,
// ends in CancelledError (false when it ends any other way before or after the cancellation).
template <class T>
async::Task<bool> cancelled_after_waiting(async::Task<T> work, async::Task<void> wait) {
  auto handle = async::spawn(std::move(work));
  co_await std::move(wait);
  handle.cancel();
  try {
    co_await handle;
  } catch (const async::CancelledError&) {
    co_return true;
  }
  co_return false;
}

// Sleeps `poll_ms` at a time until `ready` holds (at once when it already does).
inline async::Task<void> wait_until(std::function<bool()> ready, double poll_ms) {
  while (!ready()) co_await async::sleep(poll_ms);
}

// `work` cancelled after `ms` milliseconds of loop time.
template <class T>
async::Task<bool> cancelled_after(async::Task<T> work, double ms) {
  return cancelled_after_waiting(std::move(work), async::sleep(ms));
}

// `cancelled_after(work, ms)`, then `settle_ms` more of loop time for what the cancelled work left
// running (writes it lets land after its caller gave up).
template <class T>
async::Task<bool> cancelled_after_then_settled(async::Task<T> work, double ms, double settle_ms) {
  const bool cancelled = co_await cancelled_after(std::move(work), ms);
  co_await async::sleep(settle_ms);
  co_return cancelled;
}

// `work` cancelled once `ready` holds, looked at every `poll_ms` milliseconds.
template <class T>
async::Task<bool> cancelled_when(async::Task<T> work, std::function<bool()> ready, double poll_ms) {
  return cancelled_after_waiting(std::move(work), wait_until(std::move(ready), poll_ms));
}

}  // namespace korvel::test_support
