#include "korvel/async/completion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;

// How the callback side delivers, and when: before the await, or later from a timer.
Task<std::string> deliver(bool later, bool failing) {
  Completion<std::string> done;
  auto settle = [done, failing]() mutable {
    const bool delivered = failing ? done.fail(ValueError("refused")) : done.complete("value");
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(done.complete("second"));  // one-shot
  };
  if (later) {
    current_loop().call_later(10, std::move(settle));
  } else {
    settle();
  }
  std::string value = co_await done;
  EXPECT_EQ(current_loop().time(), later ? 10 : 0);
  EXPECT_THROW(co_await done, RuntimeError);  // awaited once
  co_return value;
}

TEST(Completion, DeliversAValueOrAnErrorBeforeOrAfterTheAwait) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "delivered later" : "delivered first");
    EXPECT_EQ(run_virtual(deliver(later, false)), "value");
    EXPECT_THROW(run_virtual(deliver(later, true)), ValueError);
  }
}

Task<void> await_void(Completion<> done) { co_await done; }

Task<void> cancel_the_waiter(std::vector<std::string>* log) {
  Completion<> done;
  done.on_cancel([log] { log->push_back("operation aborted"); });
  auto waiter = spawn(await_void(done));
  co_await sleep(5);
  waiter.cancel();
  EXPECT_THROW(co_await waiter, CancelledError);
  EXPECT_FALSE(done.complete());  // a late callback finds nobody and does no harm
  done.on_cancel([log] { log->push_back("set after the waiter left"); });
  log->push_back("end");
}

TEST(Completion, CancellingTheWaiterRunsOnCancelOnceAndRefusesLateDelivery) {
  std::vector<std::string> log;
  run_virtual(cancel_the_waiter(&log));
  EXPECT_EQ(log,
            (std::vector<std::string>{"operation aborted", "set after the waiter left", "end"}));
}

Task<void> complete_then_cancel(int* cancel_callbacks) {
  Completion<int> done;
  done.on_cancel([cancel_callbacks] { ++*cancel_callbacks; });
  current_loop().call_later(5, [done]() mutable { done.complete(7); });
  EXPECT_EQ(co_await done, 7);
}

TEST(Completion, DeliveredResultDropsTheCancelCallback) {
  int cancel_callbacks = 0;
  run_virtual(complete_then_cancel(&cancel_callbacks));
  EXPECT_EQ(cancel_callbacks, 0);
}

}  // namespace
}  // namespace korvel::async
