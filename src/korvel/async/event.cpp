#include "korvel/async/event.hpp"

namespace korvel::async {

Task<void> Event::wait() {
  if (set_) co_return;
  internal::QueuedWait wait(waiters_);
  co_await wait;
}

void Event::set() {
  set_ = true;
  while (internal::QueuedWait* waiter = waiters_.pop_front()) waiter->complete();
}

}  // namespace korvel::async
