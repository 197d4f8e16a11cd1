#include "korvel/async/cancelling.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;

// What the awaiting code sees once a CancelledError reaches it: whose cancel it was.
Task<std::string> await_and_tell(Task<int> work) {
  try {
    co_await std::move(work);
    co_return "ended";
  } catch (const CancelledError&) {
    co_return cancelling() > 0 ? "caller's" : "its own";
  }
}

Task<int> stop_own_worker() {
  auto worker = spawn(test::value_after(1000, 1));
  co_await sleep(1);
  worker.cancel();
  co_return co_await worker;
}

Task<int> raise_cancelled() {
  co_await sleep(1);
  throw CancelledError();
}

Task<std::string> cancelled_from_outside() {
  auto told = spawn(await_and_tell(test::value_after(1000, 1)));
  co_await sleep(1);
  told.cancel();
  co_return co_await told;
}

Task<std::string> past_a_deadline() {
  TimeoutScope scope(5);
  co_return co_await scope.run(await_and_tell(test::value_after(1000, 1)));
}

Task<int> requests_after_a_scope_left() {
  TimeoutScope scope(5);
  try {
    co_await scope.run(test::value_after(1000, 1));
  } catch (const TimeoutError&) {
  }
  co_return cancelling();
}

// As await_and_tell, read through a mark taken as the step begins.
Task<std::string> mark_and_tell(Task<int> work) {
  CancelMark mark;
  try {
    co_await std::move(work);
    co_return "ended";
  } catch (const CancelledError&) {
    co_return mark.caller_cancelled() ? "caller's" : "its own";
  }
}

// A task cancelled once while it waited, that caught the CancelledError and went on: its request
// stays counted. What it then reads of `step`'s CancelledError, and its count after.
Task<std::string> after_a_handled_cancel(Task<int> step) {
  try {
    co_await sleep(1);  // cancelled below, by the task that awaits us
  } catch (const CancelledError&) {
  }
  std::string told = co_await mark_and_tell(std::move(step));
  co_return told + " " + std::to_string(cancelling());
}

Task<std::string> handled_then_told(Task<int> step) {
  auto task = spawn(after_a_handled_cancel(std::move(step)));
  co_await yield_now();
  task.cancel();
  co_return co_await task;
}

Task<std::string> handled_then_cancelled_again() {
  auto task = spawn(after_a_handled_cancel(test::value_after(1000, 1)));
  co_await yield_now();
  task.cancel();
  co_await sleep(5);
  task.cancel();
  co_return co_await task;
}

Task<int> handled_then_withdrawn() {
  try {
    co_await sleep(1);
  } catch (const CancelledError&) {
  }
  co_return uncancel();
}

Task<int> withdraw_a_handled_cancel() {
  auto task = spawn(handled_then_withdrawn());
  co_await yield_now();
  task.cancel();
  co_return co_await task;
}

// The shapes a request can take around a mark. Each body runs in a task that handled a cancel
// before (cancelling() is 1 as it starts) and gets that task's handle, to cancel it; the handle
// outlives the body.
using Self = TaskHandle<std::string>*;
using Body = std::function<Task<std::string>(Self)>;

Task<std::string> handle_a_cancel_then(Body body, Self self) {
  try {
    co_await sleep(1);
  } catch (const CancelledError&) {
  }
  std::string told = co_await body(self);
  co_return told + " " + std::to_string(cancelling());
}

Task<std::string> in_a_task_that_handled_a_cancel(Body body) {
  TaskHandle<std::string> self;
  self = spawn(handle_a_cancel_then(std::move(body), &self));
  co_await yield_now();
  self.cancel();
  co_return co_await self;
}

Task<void> cancel_after(Self task, double ms) {
  co_await sleep(ms);
  task->cancel();
}

Task<std::string> cancelled_before_the_mark(Self self) {
  self->cancel();  // pending: it reaches the task at its next suspension, inside the step
  co_return co_await mark_and_tell(test::value_after(1000, 1));
}

Task<int> await_spawned(Task<int> work) { co_return co_await spawn(std::move(work)); }

Task<std::string> passed_on_to_a_spawned_task(Self self) {
  auto canceller = spawn(cancel_after(self, 5));
  co_return co_await mark_and_tell(await_spawned(test::value_after(1000, 1)));
}

Task<std::string> read_in_a_spawned_task(Self self) {
  auto canceller = spawn(cancel_after(self, 5));
  // The child starts with no request of its own; the caller's reaches it passed on.
  co_return co_await spawn(mark_and_tell(test::value_after(1000, 1)));
}

Task<std::string> own_of_a_spawned_task(Self) {
  co_return co_await spawn(mark_and_tell(stop_own_worker()));
}

Task<int> deadline_then_own_cancel() {
  TimeoutScope scope(5);
  try {
    co_await scope.run(test::value_after(1000, 1));
  } catch (const TimeoutError&) {
  }
  co_return co_await stop_own_worker();
}

Task<std::string> own_deadline_inside(Self) {
  co_return co_await mark_and_tell(deadline_then_own_cancel());
}

Task<int> withdraw_then_cancelled_by(Self self) {
  uncancel();  // withdraws the request the task handled before the step
  self->cancel();
  co_await sleep(1);
  co_return 1;
}

Task<std::string> older_request_withdrawn_in_the_step(Self self) {
  co_return co_await mark_and_tell(withdraw_then_cancelled_by(self));
}

// Handles a caller's cancel, then runs an inner step that fails on its own, then fails on its own.
Task<int> handle_then_own_cancel(std::string* inner) {
  try {
    co_await sleep(1000);
  } catch (const CancelledError&) {
  }
  *inner = co_await mark_and_tell(stop_own_worker());
  throw CancelledError();
}

Task<std::string> nested_marks(Self self) {
  auto canceller = spawn(cancel_after(self, 5));
  std::string inner;
  std::string outer = co_await mark_and_tell(handle_then_own_cancel(&inner));
  co_return "outer " + outer + ", inner " + inner;
}

TEST(Cancelling, AMarkReadsEveryShapeOfARequestTheSameWay) {
  const struct {
    const char* shape;
    Body body;
    const char* told;  // and cancelling() after
  } cases[] = {
      {"a request pending when the mark is taken", cancelled_before_the_mark, "caller's 2"},
      {"a request passed on to a spawned task the step awaits", passed_on_to_a_spawned_task,
       "caller's 2"},
      {"a mark in a spawned task, the request passed on to it", read_in_a_spawned_task,
       "caller's 2"},
      {"a mark in a spawned task, the task's own cancel", own_of_a_spawned_task, "its own 1"},
      {"a time-out scope's deadline, withdrawn inside the step", own_deadline_inside, "its own 1"},
      {"the request handled before the step withdrawn in it, then a caller's cancel",
       older_request_withdrawn_in_the_step, "caller's 1"},
      {"nested marks, a caller's cancel handled between them", nested_marks,
       "outer caller's, inner its own 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(run_virtual(in_a_task_that_handled_a_cancel(c.body)), c.told);
  }
}

// A body that handles its scope's deadline and withdraws it, then sleeps `then_ms` more.
Task<int> withdraw_the_deadline(double then_ms) {
  try {
    co_await sleep(1000);
  } catch (const CancelledError&) {
    uncancel();
  }
  co_await sleep(then_ms);
  co_return 2;
}

Task<std::string> deadline_withdrawn_by_the_body(Self self, double cancel_at) {
  if (cancel_at > 0) spawn(cancel_after(self, cancel_at));
  TimeoutScope scope(5);
  try {
    co_await scope.run(withdraw_the_deadline(10));
    co_return "ended";
  } catch (const TimeoutError&) {
    co_return "timed out";
  } catch (const CancelledError&) {
    co_return "cancelled";
  }
}

TEST(Cancelling, ARequestTheBodyWithdrewIsNotWithdrawnAgainByItsScope) {
  // The scope leaves its deadline's request alone; the one handled before the scope stays.
  EXPECT_EQ(run_virtual(in_a_task_that_handled_a_cancel(
                [](Self self) { return deadline_withdrawn_by_the_body(self, 0); })),
            "ended 1");
  // A caller's cancel after the withdrawn deadline is the caller's, not a time-out.
  EXPECT_EQ(run_virtual(in_a_task_that_handled_a_cancel(
                [](Self self) { return deadline_withdrawn_by_the_body(self, 8); })),
            "cancelled 2");
}

// The loop's shutdown cancels the tasks still alive: a step it stops reads it as the caller's.
Task<void> wait_and_tell(std::string* told) {
  *told = co_await mark_and_tell(test::value_after(1000, 1));
}

Task<int> leave_a_task_behind(std::string* told) {
  spawn(wait_and_tell(told));
  co_await sleep(1);
  co_return 0;
}

TEST(Cancelling, TheLoopsShutdownIsTheCallersCancel) {
  std::string told;
  run_virtual(leave_a_task_behind(&told));
  EXPECT_EQ(told, "caller's");
}

TEST(Cancelling, AMarkReadsOnlyRequestsThatArrivedDuringTheStep) {
  EXPECT_EQ(run_virtual(handled_then_told(stop_own_worker())), "its own 1");
  EXPECT_EQ(run_virtual(handled_then_told(raise_cancelled())), "its own 1");
  EXPECT_EQ(run_virtual(handled_then_cancelled_again()), "caller's 2");
  EXPECT_EQ(run_virtual(mark_and_tell(stop_own_worker())), "its own");
}

TEST(Cancelling, UncancelWithdrawsAHandledRequest) {
  EXPECT_EQ(run_virtual(withdraw_a_handled_cancel()), 0);
  EXPECT_EQ(uncancel(), 0);  // outside any task
}

TEST(Cancelling, TellsTheCallersCancelFromOneThatEndedSomethingAwaited) {
  EXPECT_EQ(run_virtual(await_and_tell(stop_own_worker())), "its own");
  EXPECT_EQ(run_virtual(await_and_tell(raise_cancelled())), "its own");
  EXPECT_EQ(run_virtual(cancelled_from_outside()), "caller's");
  // A time-out scope's deadline is the caller's: inside the scope its request counts.
  EXPECT_EQ(run_virtual(past_a_deadline()), "caller's");
}

TEST(Cancelling, ATimeOutScopeWithdrawsItsRequestWhenItLeaves) {
  EXPECT_EQ(run_virtual(requests_after_a_scope_left()), 0);
  EXPECT_EQ(cancelling(), 0);  // outside any task
}

}  // namespace
}  // namespace korvel::async
