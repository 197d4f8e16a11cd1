#include "korvel/async/internal/permits.hpp"

namespace korvel::async::internal {

Task<void> Permits::acquire() {
  affinity_.check(name_);
  // Release serves waiters first, so an available permit has no one queued for it.
  if (available_ > 0) {
    --available_;
    co_return;
  }
  QueuedWait wait(waiters_);
  co_await wait;
}

void Permits::release() {
  affinity_.check(name_);
  if (QueuedWait* next = waiters_.pop_front()) {
    next->complete();
  } else {
    ++available_;
  }
}

}  // namespace korvel::async::internal
