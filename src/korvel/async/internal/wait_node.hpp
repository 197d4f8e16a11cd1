// The base of every leaf awaitable (sleep, lock, queue, to_thread, awaiting a task ...): it
// suspends the current task, wakes it through the loop, and takes part in cancellation.
#pragma once

#include <coroutine>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/internal/list.hpp"

namespace korvel::async::internal {

class TaskState;

class WaitNode {
 public:
  WaitNode(const WaitNode&) = delete;
  WaitNode& operator=(const WaitNode&) = delete;

  // The waiting task was cancelled. Returns true when this wait delivers the cancellation itself
  // (it wakes the task with CancelledError, or passes the request on to what it awaits); false
  // leaves it pending for the next suspension point.
  virtual bool on_cancel() = 0;

 protected:
  WaitNode() = default;
  ~WaitNode();

  // Takes (and clears) a cancellation pending for the current task. Raises RuntimeError when no
  // task is running: these awaitables only work inside a task on an event loop.
  bool take_pending_cancel();
  // The current task waits here from now on; `awaiting` resumes when it is woken.
  void suspend(std::coroutine_handle<> awaiting) noexcept;
  // Both: false (cancelled, do not suspend) when a cancellation was pending.
  bool begin_wait(std::coroutine_handle<> awaiting) {
    if (take_pending_cancel()) {
      cancelled_ = true;
      return false;
    }
    suspend(awaiting);
    return true;
  }
  // The wait is over; the task resumes on a later turn of the loop.
  void wake();
  void wake_cancelled() {
    cancelled_ = true;
    wake();
  }
  void throw_if_cancelled() const {
    if (cancelled_) throw CancelledError();
  }

  TaskState* task_ = nullptr;
  bool cancelled_ = false;
};

// A wait in a primitive's FIFO queue of waiters (Lock, Semaphore, Event, Queue). Cancelled while
// queued, it leaves the queue as if it had never waited.
class QueuedWait : public WaitNode, public ListNode {
 public:
  explicit QueuedWait(IntrusiveList<QueuedWait>& queue) noexcept : queue_(queue) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) {
    if (!begin_wait(awaiting)) return false;
    queue_.push_back(*this);
    return true;
  }
  void await_resume() const { throw_if_cancelled(); }

  // Called by the primitive after it popped this wait and granted what it waited for.
  void complete() { wake(); }

  bool on_cancel() override {
    unlink();
    wake_cancelled();
    return true;
  }

 private:
  IntrusiveList<QueuedWait>& queue_;
};

}  // namespace korvel::async::internal
