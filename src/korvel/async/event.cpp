#include "korvel/async/event.hpp"

namespace korvel::async {

Task<void> Event::wait() {
  affinity_.check("Event");
  if (set_) co_return;
  internal::QueuedWait wait(waiters_);
  co_await wait;
}

void Event::set() {
  affinity_.check("Event");
  set_ = true;
  while (internal::QueuedWait* waiter = waiters_.pop_front()) waiter->complete();
}

}  // namespace korvel::async
