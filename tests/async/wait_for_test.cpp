#include "korvel/async/wait_for.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::Trace;
using test::work_with_cleanup;

Task<void> time_out(Trace* trace) {
  try {
    co_await wait_for(work_with_cleanup(trace, 100, 1), 30);
  } catch (const TimeoutError& e) {
    trace->add(std::string("TimeoutError: ") + e.what());
  }
}

TEST(WaitFor, TimesOutAfterCancellingTheWorkAndAwaitingItsCleanup) {
  Trace trace;
  run_virtual(time_out(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"work cancelled@30", "work cleaned up@35",
                                                    "TimeoutError: timed out after 30 ms@35"}));
}

Task<void> finish_in_time(Trace* trace) {
  const int in_time = co_await wait_for(work_with_cleanup(trace, 10, 7), 30);
  EXPECT_EQ(in_time, 7);
  co_await sleep(100);  // the disarmed deadline cancels nothing later
  trace->add("slept on");
  const double forever = std::numeric_limits<double>::infinity();
  const int unlimited = co_await wait_for(work_with_cleanup(trace, 1e6, 8), forever);
  EXPECT_EQ(unlimited, 8);
}

TEST(WaitFor, ReturnsTheValueWhenInTimeAndLeavesNothingBehind) {
  Trace trace;
  run_virtual(finish_in_time(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"slept on@110"}));
}

Task<int> mark_started(bool* started) {
  *started = true;
  co_return 1;
}

Task<void> time_out_at_once(double ms) {
  bool started = false;
  EXPECT_THROW(co_await wait_for(mark_started(&started), ms), TimeoutError);
  EXPECT_FALSE(started);
  EXPECT_EQ(current_loop().time(), 0);
}

TEST(WaitFor, NonPositiveLimitTimesOutAtOnceWithoutStartingTheWork) {
  for (double ms : {0.0, -5.0}) {
    SCOPED_TRACE(ms);
    run_virtual(time_out_at_once(ms));
  }
}

Task<int> wait_for_slow_work(Trace* trace) {
  co_return co_await wait_for(work_with_cleanup(trace, 100, 1), 50);
}

Task<void> cancel_the_waiter(Trace* trace) {
  auto waiter = spawn(wait_for_slow_work(trace));
  co_await sleep(10);
  waiter.cancel();
  EXPECT_THROW(co_await waiter, CancelledError);
  co_await sleep(100);
}

TEST(WaitFor, CancellationFromOutsideStaysACancellation) {
  Trace trace;
  run_virtual(cancel_the_waiter(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"work cancelled@10", "work cleaned up@15"}));
}

Task<int> wait_for_event(Event* event) {
  co_await event->wait();
  co_return 9;
}

// Swallows one cancellation, then finishes a wait_for whose work and deadline land in one turn.
Task<std::string> swallow_then_finish_at_the_deadline() {
  try {
    co_await sleep(1000);
  } catch (const CancelledError&) {
  }
  Event event;
  current_loop().call_later(30, [&event] { event.set(); });  // before the deadline's timer
  const int value = co_await wait_for(wait_for_event(&event), 30);
  EXPECT_EQ(value, 9);
  co_await sleep(1);
  co_return "slept@" + test::now();
}

Task<std::string> cancel_once_then_wait(TaskHandle<std::string>* task) {
  *task = spawn(swallow_then_finish_at_the_deadline());
  co_await sleep(5);
  task->cancel();
  co_return co_await *task;
}

TEST(WaitFor, DeadlineThatLostTheRaceLeavesNoCancellationBehind) {
  TaskHandle<std::string> task;
  EXPECT_EQ(run_virtual(cancel_once_then_wait(&task)), "slept@36");
}

}  // namespace
}  // namespace korvel::async
