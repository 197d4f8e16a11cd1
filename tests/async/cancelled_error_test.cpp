#include "korvel/async/cancelled_error.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::set_flag;
using test::Trace;

Task<void> sleep_logging_cancellation(Trace* trace, double ms) {
  try {
    co_await sleep(ms);
    trace->add("woke");
  } catch (const CancelledError&) {
    trace->add("cancelled");
    throw;
  }
}

Task<void> cancel_sleeping_task(Trace* trace) {
  auto sleeper = spawn(sleep_logging_cancellation(trace, 1000));
  co_await sleep(10);
  EXPECT_TRUE(sleeper.cancel());
  EXPECT_THROW(co_await sleeper, CancelledError);
  EXPECT_TRUE(sleeper.done());
  EXPECT_TRUE(sleeper.cancelled());
  EXPECT_FALSE(sleeper.cancel());
}

TEST(Cancellation, IsRaisedAtTheSuspensionPointTheTaskWaitsIn) {
  Trace trace;
  run_virtual(cancel_sleeping_task(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"cancelled@10"}));
}

Task<void> cancel_itself(TaskHandle<void>* self, Trace* trace) {
  co_await yield_now();
  self->cancel();
  trace->add("still running");
  try {
    co_await sleep(5);
    trace->add("slept");
  } catch (const CancelledError&) {
    trace->add("cancelled at next suspension");
    throw;
  }
}

Task<void> run_self_cancelling(Trace* trace) {
  TaskHandle<void> handle;
  handle = spawn(cancel_itself(&handle, trace));
  EXPECT_THROW(co_await handle, CancelledError);
}

TEST(Cancellation, RunningTaskGetsItAtItsNextSuspensionPoint) {
  Trace trace;
  run_virtual(run_self_cancelling(&trace));
  EXPECT_EQ(trace.events,
            (std::vector<std::string>{"still running@0", "cancelled at next suspension@0"}));
}
Task<bool> cancel_before_start() {
  bool ran = false;
  auto task = spawn(set_flag(&ran));
  task.cancel();
  EXPECT_THROW(co_await task, CancelledError);
  co_return ran;
}

TEST(Cancellation, TaskCancelledBeforeItsFirstStepNeverRuns) {
  EXPECT_FALSE(run_virtual(cancel_before_start()));
}

Task<std::string> swallow_ordinary_errors() {
  try {
    co_await sleep(1000);
  } catch (const std::exception&) {
    co_return "swallowed";
  }
  co_return "finished";
}

Task<void> cancel_error_swallower() {
  auto task = spawn(swallow_ordinary_errors());
  co_await sleep(1);
  task.cancel();
  EXPECT_THROW(co_await task, CancelledError);
}

TEST(Cancellation, OrdinaryErrorHandlersNeverCatchIt) {
  static_assert(!std::is_base_of_v<std::exception, CancelledError>);
  run_virtual(cancel_error_swallower());
  EXPECT_EQ(host::class_name_of(std::make_exception_ptr(CancelledError())), "CancelledError");
  EXPECT_EQ(CancelledError().class_name(), "CancelledError");
}

Task<int> finish_despite_cancellation() {
  try {
    co_await sleep(1000);
  } catch (const CancelledError&) {
  }
  co_await sleep(5);  // the request was taken: later suspensions run normally
  co_return 7;
}

Task<int> cancel_stubborn_task() {
  auto task = spawn(finish_despite_cancellation());
  co_await sleep(1);
  task.cancel();
  const int value = co_await task;
  EXPECT_FALSE(task.cancelled());
  co_return value;
}

TEST(Cancellation, TaskMayCatchItAndStillEndNormally) {
  EXPECT_EQ(run_virtual(cancel_stubborn_task()), 7);
}

Task<void> await_handle(TaskHandle<void> handle) { co_await handle; }

Task<void> cancel_awaiter(Trace* trace) {
  auto inner = spawn(sleep_logging_cancellation(trace, 1000));
  auto outer = spawn(await_handle(inner));
  co_await sleep(10);
  outer.cancel();
  EXPECT_THROW(co_await outer, CancelledError);
  EXPECT_TRUE(inner.cancelled());
}

TEST(Cancellation, AwaitingAHandlePassesTheCancellationOn) {
  Trace trace;
  run_virtual(cancel_awaiter(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"cancelled@10"}));
}

}  // namespace
}  // namespace korvel::async
