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

// Three ways a second request reaches a task whose CancelledError is already on its way.
Task<void> cancel_twice(Trace* trace) {
  auto work = spawn(test::work_with_cleanup(trace, 1000, 0));
  co_await sleep(10);
  work.cancel();
  work.cancel();
  EXPECT_THROW(co_await work, CancelledError);
}

Task<void> gather_cleanups(Trace* trace) {
  co_await gather(test::work_with_cleanup(trace, 1000, 1), test::work_with_cleanup(trace, 1000, 2));
}

// Ends while a gather still waits: the loop's shutdown cancels the gathering task (which cancels
// its children) and, in the same round, the children themselves.
Task<void> leave_a_gather_running(Trace* trace) {
  spawn(gather_cleanups(trace));
  co_await sleep(10);
}

Task<int> wait_for_cleanup(Trace* trace) {
  co_return co_await wait_for(test::work_with_cleanup(trace, 1000, 0), 10);
}

Task<void> deadline_and_cancel_together(Trace* trace) {
  auto waiter = spawn(wait_for_cleanup(trace));
  co_await yield_now();  // the deadline's timer is set first
  current_loop().call_later(10, [waiter]() mutable { waiter.cancel(); });
  EXPECT_THROW(co_await waiter, CancelledError);  // the outside cancellation is not a time-out
}

TEST(Cancellation, RequestsWhileOneIsOnItsWayAddNoSecondCancellation) {
  struct Case {
    const char* name;
    Task<void> (*scenario)(Trace*);
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"cancel twice", cancel_twice, {"work cancelled@10", "work cleaned up@15"}},
      {"shutdown after a gather cancelled its children",
       leave_a_gather_running,
       {"work cancelled@10", "work cancelled@10", "work cleaned up@15", "work cleaned up@15"}},
      {"deadline and outside cancel in one turn",
       deadline_and_cancel_together,
       {"work cancelled@10", "work cleaned up@15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    run_virtual(c.scenario(&trace));
    EXPECT_EQ(trace.events, c.events);
  }
}

Task<void> await_other(TaskHandle<void>* other) {
  co_await yield_now();
  co_await *other;
}

Task<void> gather_awaiter_of(TaskHandle<void>* self) { co_await gather(await_other(self)); }

Task<void> cancel_one_of_a_cycle(bool through_gather, bool cancel_first) {
  TaskHandle<void> first;
  TaskHandle<void> second;
  if (through_gather) {
    first = spawn(gather_awaiter_of(&first));  // its child awaits it
  } else {
    first = spawn(await_other(&second));
    second = spawn(await_other(&first));
  }
  co_await sleep(1);
  if (cancel_first || through_gather) {
    first.cancel();
  } else {
    second.cancel();
  }
  EXPECT_THROW(co_await first, CancelledError);
  if (second.valid()) EXPECT_THROW(co_await second, CancelledError);
}

TEST(Cancellation, CancellingATaskOfAnAwaitCycleEndsTheCycle) {
  for (bool through_gather : {false, true}) {
    for (bool cancel_first : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "through gather " << through_gather << ", cancel first " << cancel_first);
      run_virtual(cancel_one_of_a_cycle(through_gather, cancel_first));
    }
  }
}

}  // namespace
}  // namespace korvel::async
