// The base of every leaf awaitable (sleep, lock, queue, to_thread, awaiting a task ...): it
// suspends the current task, wakes it through the loop, and takes part in cancellation.
#pragma once

#include <coroutine>
#include <exception>
#include <span>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/promise_base.hpp"
#include "korvel/async/internal/task_state.hpp"

namespace korvel::async::internal {

// Ends the Task coroutine at `address` (suspended in a wait, of promise type `Promise`) with
// CancelledError as if its body had let one escape, without resuming it: its awaiter, or its task
// record, gets the error. Its frame is destroyed later by its owner as usual.
template <class Promise>
void end_cancelled(void* address) noexcept {
  auto coroutine = std::coroutine_handle<Promise>::from_address(address);
  Promise& promise = coroutine.promise();
  promise.result_.set_error(shared_cancelled_error());
  promise.error_is_cancellation_ = true;
  FinalAwaiter().await_suspend(coroutine);
}

class WaitNode {
 public:
  WaitNode(const WaitNode&) = delete;
  WaitNode& operator=(const WaitNode&) = delete;

  // The waiting task was cancelled and this wait is to deliver it. Returns true when it did (it
  // stopped waiting and woke the task with CancelledError); false leaves the request pending for
  // the task's next suspension point.
  virtual bool on_cancel() = 0;
  // The tasks this wait passes a cancellation of its task on to instead (it keeps waiting for
  // them); empty for a wait that delivers.
  virtual std::span<TaskState* const> cancel_targets() const noexcept { return {}; }
  // Told when a cancellation has been passed on to the targets.
  virtual void note_passed_on() noexcept {}

 protected:
  WaitNode() = default;
  ~WaitNode();

  // Takes (and clears) a cancellation pending for the current task. Raises RuntimeError when no
  // task is running: these awaitables only work inside a task on an event loop.
  bool take_pending_cancel();
  // The current task waits here from now on; `awaiting` resumes when it is woken. With `end`, a
  // cancellation ends `awaiting` through it instead of resuming it.
  void suspend(std::coroutine_handle<> awaiting, EndCancelled end = nullptr) noexcept;
  // Both: false (cancelled, do not suspend) when a cancellation was pending.
  bool begin_wait(std::coroutine_handle<> awaiting) {
    if (take_pending_cancel()) {
      cancelled_ = true;
      return false;
    }
    suspend(awaiting);
    return true;
  }
  // The same for a wait that only korvel's own coroutines await, whose bodies catch nothing
  // (sleep, yield_now, the primitives' methods, to_thread): a cancellation while suspended ends
  // the awaiting coroutine without throwing inside it, saving one throw per cancelled wait.
  template <class Promise>
  bool begin_ending_wait(std::coroutine_handle<Promise> awaiting) {
    if (take_pending_cancel()) {
      cancelled_ = true;
      return false;
    }
    suspend(awaiting, &end_cancelled<Promise>);
    return true;
  }
  // The wait is over; the task resumes on a later turn of the loop.
  void wake();
  // Stops waiting with CancelledError for a task that is already queued to resume.
  void mark_cancel_delivered() noexcept;
  // Stops waiting with CancelledError and queues the task.
  void wake_cancelled();
  // Passes a cancellation taken by take_pending_cancel() on to cancel_targets().
  void pass_on_cancel();
  void throw_if_cancelled() const {
    if (cancelled_) std::rethrow_exception(shared_cancelled_error());
  }

  TaskState* task_ = nullptr;
  EndCancelled end_ = nullptr;
  bool cancelled_ = false;
};

// A wait in a primitive's FIFO queue of waiters (Lock, Semaphore, Event, Queue). Cancelled while
// queued, it leaves the queue as if it had never waited.
class QueuedWait : public WaitNode, public ListNode {
 public:
  explicit QueuedWait(IntrusiveList<QueuedWait>& queue) noexcept : queue_(queue) {}

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) {
    if (!begin_ending_wait(awaiting)) return false;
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
