// `Semaphore`: a counter of permits shared by the tasks of one loop, granted in FIFO order.
//
//   korvel::async::Semaphore slots(4);  // at most four requests in flight
//   auto permit = co_await slots.scoped();
//   co_await send(request);
//
// Releasing hands the permit straight to the longest waiter. A waiter cancelled while it waits
// leaves the queue without taking a permit, so none is ever lost. Loop-thread only.
#pragma once

#include <cstdint>

#include <utility>

#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/wait_node.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

class SemaphoreGuard;

class Semaphore {
 public:
  // Starts with `value` permits. Raises ValueError when `value` is negative.
  explicit Semaphore(std::int64_t value = 1);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes a permit, waiting behind earlier waiters. Raises CancelledError when cancelled while
  // waiting (no permit is then taken). The semaphore must outlive the returned task.
  Task<void> acquire();
  // Takes a permit and returns a guard that gives it back.
  Task<SemaphoreGuard> scoped();
  // Gives a permit back: to the next waiter, or to the count.
  void release();
  // Permits available now.
  std::int64_t value() const noexcept { return value_; }
  // True when an acquire would wait.
  bool locked() const noexcept { return value_ == 0; }

 private:
  internal::IntrusiveList<internal::QueuedWait> waiters_;
  std::int64_t value_;
};

// Gives a taken permit back on destruction. Movable.
class SemaphoreGuard {
 public:
  explicit SemaphoreGuard(Semaphore& semaphore) noexcept : semaphore_(&semaphore) {}
  SemaphoreGuard(SemaphoreGuard&& other) noexcept
      : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
  SemaphoreGuard& operator=(SemaphoreGuard&& other) noexcept {
    if (this != &other) {
      release();
      semaphore_ = std::exchange(other.semaphore_, nullptr);
    }
    return *this;
  }
  ~SemaphoreGuard() { release(); }

  // Gives the permit back now.
  void release() {
    if (semaphore_ != nullptr) std::exchange(semaphore_, nullptr)->release();
  }

 private:
  Semaphore* semaphore_;
};

}  // namespace korvel::async
