#include "korvel/async/semaphore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::Trace;

Task<void> use_permit(Semaphore* semaphore, Trace* trace, std::string id, double hold_ms) {
  auto permit = co_await semaphore->scoped();
  trace->add(id);
  co_await sleep(hold_ms);
}

Task<void> five_users_two_permits(Trace* trace) {
  Semaphore semaphore(2);
  std::vector<TaskHandle<void>> users;
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    users.push_back(spawn(use_permit(&semaphore, trace, id, 10)));
  }
  for (auto& user : users) co_await user;
  EXPECT_EQ(semaphore.value(), 2);
}

TEST(Semaphore, GrantsPermitsInArrivalOrder) {
  Trace trace;
  run_virtual(five_users_two_permits(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"a@0", "b@0", "c@10", "d@10", "e@20"}));
}

Task<void> cancel_waiters(Trace* trace) {
  Semaphore semaphore(1);
  co_await semaphore.acquire();
  auto queued = spawn(use_permit(&semaphore, trace, "cancelled while queued", 10));
  auto handed = spawn(use_permit(&semaphore, trace, "cancelled after the hand-over", 10));
  auto last = spawn(use_permit(&semaphore, trace, "last", 10));
  co_await yield_now();
  queued.cancel();
  semaphore.release();  // hands the permit to `handed`, which has not run yet
  handed.cancel();      // too late to refuse it: the cancellation comes at its next suspension
  EXPECT_THROW(co_await queued, CancelledError);
  EXPECT_THROW(co_await handed, CancelledError);
  co_await last;
  EXPECT_EQ(semaphore.value(), 1);  // no permit lost on the way
  EXPECT_FALSE(semaphore.locked());
}

TEST(Semaphore, CancelledWaitersLoseNoPermit) {
  Trace trace;
  run_virtual(cancel_waiters(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"cancelled after the hand-over@0", "last@0"}));
}

TEST(Semaphore, RejectsANegativeValue) { EXPECT_THROW(Semaphore(-1), ValueError); }

}  // namespace
}  // namespace korvel::async
