#include "korvel/async/lock.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::async {

Task<void> Lock::acquire() {
  // Release hands the lock over, so a free lock has no waiters and may be taken at once.
  if (!locked_) {
    locked_ = true;
    co_return;
  }
  internal::QueuedWait wait(waiters_);
  co_await wait;
}

Task<LockGuard> Lock::scoped() {
  co_await acquire();
  co_return LockGuard(*this);
}

void Lock::release() {
  if (!locked_) throw RuntimeError("Lock.release: the lock is not held");
  if (internal::QueuedWait* next = waiters_.pop_front()) {
    next->complete();
  } else {
    locked_ = false;
  }
}

}  // namespace korvel::async
