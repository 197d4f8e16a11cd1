// `Event`: a flag tasks can wait for.
//
//   korvel::async::Event ready;
//   ready.set();             // in one task: wakes every waiter
//   co_await ready.wait();   // in another
//
// Loop-thread only (the thread that first uses it; the dev build checks, and that the event
// outlives its waiters).
#pragma once

#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/misuse_check.hpp"
#include "korvel/async/internal/wait_node.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { internal::check_no_waiters(waiters_, "Event"); }

  // Returns at once when the flag is set, else waits for `set()`. Raises CancelledError when
  // cancelled while waiting. The event must outlive the returned task.
  Task<void> wait();
  // Sets the flag and wakes every waiter.
  void set();
  // Clears the flag; later waits wait again.
  void clear() noexcept {
    affinity_.check("Event");
    set_ = false;
  }
  bool is_set() const noexcept { return set_; }

 private:
  internal::IntrusiveList<internal::QueuedWait> waiters_;
  bool set_ = false;
  internal::ThreadAffinity affinity_;
};

}  // namespace korvel::async
