#include "korvel/async/cancelling.hpp"

#include <gtest/gtest.h>

#include <string>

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
