// `Lock`: mutual exclusion between tasks of one loop, granted in FIFO order.
//
//   korvel::async::Lock lock;
//   {
//     auto held = co_await lock.scoped();  // released when `held` goes out of scope
//     co_await write_entry(file, entry);
//   }
//
// Releasing hands the lock straight to the longest waiter, so a task arriving later cannot overtake
// it. A waiter cancelled while it waits leaves the queue without ever holding the lock. Loop-thread
// only (the thread that first uses it; the dev build checks, and that the lock outlives its
// waiters); not reentrant.
#pragma once

#include "korvel/async/internal/permits.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

class Lock;

// Holds a Lock until destroyed (or `release()`d). Movable.
using LockGuard = internal::Held<Lock>;

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Takes the lock, waiting behind earlier waiters. Raises CancelledError when cancelled while
  // waiting (the lock is then not held). The lock must outlive the returned task.
  Task<void> acquire() { return permits_.acquire(); }
  // Takes the lock and returns a guard that releases it.
  Task<LockGuard> scoped() { return internal::acquire_held(this); }
  // Gives the lock to the next waiter, or frees it. Raises RuntimeError when it is not held.
  void release();
  bool locked() const noexcept { return permits_.available() == 0; }

 private:
  internal::Permits permits_{1, "Lock"};
};

}  // namespace korvel::async
