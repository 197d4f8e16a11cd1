// The record of a spawned task: its root coroutine, where it is suspended, its cancellation
// state, its context and who waits for its end. Loop-thread only, except its reference count:
// TaskHandles may be copied and dropped on any thread, also after the loop has gone.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/context.hpp"
#include "korvel/async/internal/frame_pool.hpp"
#include "korvel/async/internal/list.hpp"
#include "korvel/async/internal/live_requests.hpp"
#include "korvel/async/internal/living_loops.hpp"
#include "korvel/async/internal/misuse_check.hpp"
#include "korvel/async/internal/runnable.hpp"

namespace korvel::async::internal {

class LandingState;
class TaskState;
class WaitNode;

// Told once when a task ends (the listener is unlinked first).
class CompletionListener : public ListNode {
 public:
  virtual void task_done(TaskState& task) = 0;

 protected:
  ~CompletionListener() = default;
};

// Ends a suspended coroutine with CancelledError without resuming it (see end_cancelled in
// wait_node.hpp).
using EndCancelled = void (*)(void* coroutine_address) noexcept;

class TaskState final : public Runnable, public ListNode, public PooledFrame {
 public:
  // Creates the task record for root coroutine `coroutine` (owned from now on), links it into
  // `loop`'s live tasks and queues its first step. It starts with a copy of the current context,
  // shielded when the current task is.
  static TaskState& start(EventLoop& loop, std::coroutine_handle<> coroutine);

  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  void run() override;

  // Requests cancellation; false when the task has ended, which reads nothing of its loop (an
  // ended task's handle may be dropped after the loop is gone). One request is handled in one of
  // four ways: a task suspended in a wait is woken with CancelledError, or its wait passes the
  // request on to the tasks it awaits; a task already woken with CancelledError and not yet resumed
  // absorbs it (a CancelledError is already on its way); otherwise (running, not started, or
  // woken normally) the request stays pending and its next suspension point raises CancelledError.
  // The request makes a batch of its own (see cancel_in_batch).
  bool cancel();
  // Requests cancellation as one of batch `batch` (from the loop's new_cancel_batch: the requests
  // one operation makes, such as the loop's shutdown cancelling the live tasks, or a gather
  // cancelling its other children). A batch reaches each task once: a task it already reached, by
  // the task's own request or by one passed on from a task awaiting it, takes no other request of
  // the batch, and a request passed on stops there instead of going again through what that task
  // awaits. Tasks awaiting shared tasks through many paths are so walked once per task and await,
  // not once per path. The loop counts the tasks it looks at (cancel_steps). Otherwise as cancel().
  bool cancel_in_batch(std::uint64_t batch);
  // The request made by the last successful cancel().
  CancelRequest last_cancel_request() const noexcept { return requests_.last(); }
  // Withdraws request `request`: it no longer counts, and if it is still pending it is dropped
  // (other pending requests stay). A request withdrawn already, or never made, is left alone: no
  // other request is taken in its place.
  void uncancel(CancelRequest request) noexcept;
  // Requests made and not withdrawn.
  int cancel_requests() const noexcept { return requests_.size(); }
  // Every request up to this number was delivered, absorbed or passed on; live requests after it
  // are pending.
  CancelRequest settled_through() const noexcept { return settled_through_; }
  // Whether a request made after `request`, or pending, is live.
  bool cancel_requested_after(CancelRequest request) const noexcept {
    return requests_.any_after(request);
  }
  // Withdraws the newest live request that is no longer pending, for a task that handled its
  // CancelledError and goes on; false when there is none.
  bool uncancel_settled() noexcept;

  bool done() const noexcept { return done_; }
  bool cancelled() const noexcept { return cancelled_; }
  // Ended with an exception or a cancellation.
  bool failed() const noexcept { return done_ && (cancelled_ || error_); }
  // The failure (a CancelledError for a cancelled task), or null.
  std::exception_ptr error() const;
  // Someone took the outcome; a failure is then no longer reported as unobserved.
  void mark_observed() noexcept { observed_ = true; }
  // Claims the value of a move-only result; false when an earlier await took it already.
  bool claim_value() noexcept { return !std::exchange(value_taken_, true); }
  // Work a `shield` spawned, or a task that such work spawned (marked when it starts): the loop's
  // shutdown spares it for its grace (LoopOptions::shutdown_grace_ms).
  void mark_shielded() noexcept { shielded_ = true; }
  bool shielded() const noexcept { return shielded_; }
  // The landing (landing.hpp) whose step this task is, while the step runs; null for none. The
  // loop's shutdown gives it up rather than cut the step, and a landing the step begins ends
  // within its bound.
  void mark_landing(LandingState* landing) noexcept { landing_ = landing; }
  LandingState* landing() const noexcept { return landing_; }
  // Its place among the tasks its loop started (EventLoop::tasks_started when it started).
  std::uint64_t start_number() const noexcept { return start_number_; }

  void add_ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops a reference; the last one reports an unobserved failure and frees the task: on the
  // loop thread, or handed to the loop when dropped elsewhere while the loop lives, or where it is
  // dropped once the loop has gone (its tasks all ended with it).
  void release() noexcept;
  // More than one reference: someone besides the caller's may read the result.
  bool shared() const noexcept { return refs_.load(std::memory_order_relaxed) > 1; }

  void add_listener(CompletionListener& listener) noexcept { listeners_.push_back(listener); }

  EventLoop& loop() const noexcept { return loop_; }
  Context& context() noexcept { return context_; }
  std::uint64_t context_id() const noexcept { return context_id_; }
  void* coroutine_address() const noexcept { return coroutine_.address(); }
  // Aborts in the dev build when called off the thread that runs this task's loop while that loop
  // lives; `what` names the operation in the message. The task of a loop that has gone ended with
  // it, and may be asked on any thread.
  void check_thread(const char* what) const noexcept {
#ifndef NDEBUG
    if (std::this_thread::get_id() != thread_ && loop_alive(loop_serial_)) fail_off_thread(what);
#else
    (void)what;
#endif
  }

  // Called by the root coroutine as it ends.
  void finish(std::exception_ptr error, bool cancelled) noexcept;

 private:
  friend class WaitNode;

  TaskState(EventLoop& loop, std::coroutine_handle<> coroutine, Context context) noexcept;
  ~TaskState();

  void free() noexcept;
  struct FreeTask {
    void operator()(TaskState* task) const noexcept;
  };
  // Passes a request of batch `batch` on through `wait` (this task's) to the tasks it awaits, and
  // so on (see cancel_in_batch).
  void pass_on(WaitNode& wait, std::uint64_t batch);
  // One request reaching this task during a propagation that began with a cancel() call.
  // Returns the wait that passes it on, or null when it was handled here.
  WaitNode* take_request();

  EventLoop& loop_;
  std::uint64_t loop_serial_;
  std::coroutine_handle<> coroutine_;
  std::coroutine_handle<> resume_point_;  // the innermost suspended coroutine
  EndCancelled end_cancelled_ = nullptr;  // set: end resume_point_ cancelled instead of resuming
  WaitNode* waiter_ = nullptr;            // the wait the task is suspended in
  Context context_;
  std::uint64_t context_id_;
  std::thread::id thread_;
  std::uint64_t start_number_ = 0;
  LandingState* landing_ = nullptr;
  IntrusiveList<CompletionListener> listeners_;
  std::exception_ptr error_;
  std::atomic<int> refs_{1};  // the loop's, until the task ends
  // Cancellation: the live requests; every request up to `settled_through_` was delivered,
  // absorbed or passed on; the live requests after it are pending, `pending_requests_` of them.
  // (In this order the record keeps to its size class of the frame pool.)
  int pending_requests_ = 0;
  LiveRequests requests_;
  CancelRequest settled_through_ = 0;
  std::uint64_t cancel_batch_ = 0;  // the last batch of requests that reached it
  bool cancel_delivered_ = false;   // woken with CancelledError, not yet resumed
  bool passing_on_ = false;         // its wait is passing a request on right now
  bool started_ = false;
  bool done_ = false;
  bool cancelled_ = false;
  bool observed_ = false;
  bool value_taken_ = false;
  bool shielded_ = false;
};

// The task whose step runs on this thread now, or nullptr.
TaskState* current_task() noexcept;

}  // namespace korvel::async::internal
