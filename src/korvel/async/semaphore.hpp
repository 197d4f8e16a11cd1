// `Semaphore`: a counter of permits shared by the tasks of one loop, granted in FIFO order.
//
//   korvel::async::Semaphore slots(4);  // at most four requests in flight
//   auto permit = co_await slots.scoped();
//   co_await send(request);
//
// Releasing hands the permit straight to the longest waiter. A waiter cancelled while it waits
// leaves the queue without taking a permit, so none is ever lost. Loop-thread only (the thread that
// first uses it; the dev build checks, and that the semaphore outlives its waiters).
#pragma once

#include <cstdint>

#include "korvel/async/internal/permits.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

class Semaphore;

// Holds a Semaphore permit until destroyed (or `release()`d). Movable.
using SemaphoreGuard = internal::Held<Semaphore>;

class Semaphore {
 public:
  // Starts with `value` permits. Raises ValueError when `value` is negative.
  explicit Semaphore(std::int64_t value = 1);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes a permit, waiting behind earlier waiters. Raises CancelledError when cancelled while
  // waiting (no permit is then taken). The semaphore must outlive the returned task.
  Task<void> acquire() { return permits_.acquire(); }
  // Takes a permit and returns a guard that gives it back.
  Task<SemaphoreGuard> scoped() { return internal::acquire_held(this); }
  // Gives a permit back: to the next waiter, or to the count.
  void release() { permits_.release(); }
  // Permits available now.
  std::int64_t value() const noexcept { return permits_.available(); }
  // True when an acquire would wait.
  bool locked() const noexcept { return value() == 0; }

 private:
  internal::Permits permits_;
};

}  // namespace korvel::async
