// The record of a spawned task: its root coroutine, where it is suspended, its cancellation
// state, its context and who waits for its end. Loop-thread only; reference-counted by the loop
// (while it runs) and by TaskHandles.
#pragma once

#include <coroutine>
#include <exception>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/context.hpp"
#include "korvel/async/internal/frame_pool.hpp"
#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/runnable.hpp"

namespace korvel::async::internal {

class TaskState;
class WaitNode;

// Told once when a task ends (the listener is unlinked first).
class CompletionListener : public ListNode {
 public:
  virtual void task_done(TaskState& task) = 0;

 protected:
  ~CompletionListener() = default;
};

class TaskState final : public Runnable, public ListNode, public PooledFrame {
 public:
  // Creates the task record for root coroutine `coroutine` (owned from now on), links it into
  // `loop`'s live tasks and queues its first step. It starts with a copy of the current context.
  static TaskState& start(EventLoop& loop, std::coroutine_handle<> coroutine);

  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  void run() override;

  // Requests cancellation: a waiting task is woken with CancelledError (or its wait passes the
  // request on), a running or already woken one gets it at its next suspension point. False when
  // the task has ended.
  bool cancel();
  // Withdraws one cancellation request; the pending one is dropped once none remain.
  void uncancel() noexcept;
  int cancel_requests() const noexcept { return cancel_requests_; }

  bool done() const noexcept { return done_; }
  bool cancelled() const noexcept { return cancelled_; }
  // Ended with an exception or a cancellation.
  bool failed() const noexcept { return done_ && (cancelled_ || error_); }
  // The failure (a CancelledError for a cancelled task), or null.
  std::exception_ptr error() const;
  // Someone took the outcome; a failure is then no longer reported as unobserved.
  void mark_observed() noexcept { observed_ = true; }

  void add_ref() noexcept { ++refs_; }
  // Drops a reference; the last one reports an unobserved failure and frees the task.
  void release() noexcept;

  void add_listener(CompletionListener& listener) noexcept { listeners_.push_back(listener); }

  EventLoop& loop() const noexcept { return loop_; }
  Context& context() noexcept { return context_; }
  void* coroutine_address() const noexcept { return coroutine_.address(); }

  // Called by the root coroutine as it ends.
  void finish(std::exception_ptr error, bool cancelled) noexcept;

 private:
  friend class WaitNode;

  TaskState(EventLoop& loop, std::coroutine_handle<> coroutine, Context context) noexcept;
  ~TaskState();

  EventLoop& loop_;
  std::coroutine_handle<> coroutine_;
  std::coroutine_handle<> resume_point_;  // the innermost suspended coroutine
  WaitNode* waiter_ = nullptr;            // the wait the task is suspended in
  Context context_;
  IntrusiveList<CompletionListener> listeners_;
  std::exception_ptr error_;
  int refs_ = 1;  // the loop's, until the task ends
  int cancel_requests_ = 0;
  bool must_cancel_ = false;  // deliver CancelledError at the next suspension point
  bool started_ = false;
  bool done_ = false;
  bool cancelled_ = false;
  bool observed_ = false;
};

// The task whose step runs on this thread now, or nullptr.
TaskState* current_task() noexcept;

}  // namespace korvel::async::internal
