#include "korvel/async/sleep.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;

// A rejected sleep must leave no wait behind: a cancellation requested next reaches the task at
// its following suspension point.
Task<void> sleep_nan_then_cancel_itself(TaskHandle<void>* self) {
  co_await yield_now();
  EXPECT_THROW(co_await sleep(std::nan("")), ValueError);
  self->cancel();
  co_await sleep(5);
  ADD_FAILURE() << "the cancellation was lost";
}

Task<void> run_sleep_nan() {
  TaskHandle<void> handle;
  handle = spawn(sleep_nan_then_cancel_itself(&handle));
  EXPECT_THROW(co_await handle, CancelledError);
}

TEST(Sleep, NanDelayRaisesAndLeavesTheTaskCancellable) { run_virtual(run_sleep_nan()); }

}  // namespace
}  // namespace korvel::async
