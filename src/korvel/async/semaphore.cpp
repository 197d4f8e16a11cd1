#include "korvel/async/semaphore.hpp"

#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::async {

Semaphore::Semaphore(std::int64_t value) : value_(value) {
  if (value < 0) {
    throw ValueError("Semaphore initial value must be >= 0, got " + std::to_string(value));
  }
}

Task<void> Semaphore::acquire() {
  // Release hands permits to waiters first, so an available permit has no one queued for it.
  if (value_ > 0) {
    --value_;
    co_return;
  }
  internal::QueuedWait wait(waiters_);
  co_await wait;
}

Task<SemaphoreGuard> Semaphore::scoped() {
  co_await acquire();
  co_return SemaphoreGuard(*this);
}

void Semaphore::release() {
  if (internal::QueuedWait* next = waiters_.pop_front()) {
    next->complete();
  } else {
    ++value_;
  }
}

}  // namespace korvel::async
