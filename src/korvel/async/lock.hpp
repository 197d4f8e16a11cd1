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
// only; not reentrant.
#pragma once

#include <utility>

#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/wait_node.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

class LockGuard;

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Takes the lock, waiting behind earlier waiters. Raises CancelledError when cancelled while
  // waiting (the lock is then not held). The lock must outlive the returned task.
  Task<void> acquire();
  // Takes the lock and returns a guard that releases it.
  Task<LockGuard> scoped();
  // Gives the lock to the next waiter, or frees it. Raises RuntimeError when it is not held.
  void release();
  bool locked() const noexcept { return locked_; }

 private:
  internal::IntrusiveList<internal::QueuedWait> waiters_;
  bool locked_ = false;
};

// Releases a held Lock on destruction. Movable.
class LockGuard {
 public:
  explicit LockGuard(Lock& lock) noexcept : lock_(&lock) {}
  LockGuard(LockGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  LockGuard& operator=(LockGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  ~LockGuard() { unlock(); }

  // Releases the lock now.
  void unlock() {
    if (lock_ != nullptr) std::exchange(lock_, nullptr)->release();
  }

 private:
  Lock* lock_;
};

}  // namespace korvel::async
