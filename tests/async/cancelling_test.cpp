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
