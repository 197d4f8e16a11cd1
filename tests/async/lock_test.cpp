#include "korvel/async/lock.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;

Task<void> take_lock(Lock* lock, std::vector<int>* order, int id) {
  auto held = co_await lock->scoped();
  order->push_back(id);
  co_await sleep(10);
}

Task<std::vector<int>> queue_behind_a_held_lock() {
  Lock lock;
  std::vector<int> order;
  co_await lock.acquire();
  std::vector<TaskHandle<void>> waiters;
  for (int id = 1; id <= 4; ++id) waiters.push_back(spawn(take_lock(&lock, &order, id)));
  co_await yield_now();  // all four are queued now
  lock.release();
  EXPECT_TRUE(lock.locked());  // handed straight to the first waiter
  co_await lock.acquire();     // arrives last, so it is served last
  order.push_back(0);
  lock.release();
  EXPECT_FALSE(lock.locked());
  co_return order;
}

TEST(Lock, GrantsTheLockInArrivalOrder) {
  EXPECT_EQ(run_virtual(queue_behind_a_held_lock()), (std::vector<int>{1, 2, 3, 4, 0}));
}

Task<std::vector<int>> cancel_a_queued_waiter() {
  Lock lock;
  std::vector<int> order;
  co_await lock.acquire();
  auto first = spawn(take_lock(&lock, &order, 1));
  auto second = spawn(take_lock(&lock, &order, 2));
  auto third = spawn(take_lock(&lock, &order, 3));
  co_await yield_now();
  second.cancel();
  lock.release();
  co_await first;
  EXPECT_THROW(co_await second, CancelledError);
  co_await third;
  EXPECT_FALSE(lock.locked());
  EXPECT_THROW(lock.release(), RuntimeError);
  co_return order;
}

TEST(Lock, WaiterCancelledWhileQueuedNeverHoldsIt) {
  EXPECT_EQ(run_virtual(cancel_a_queued_waiter()), (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace korvel::async
