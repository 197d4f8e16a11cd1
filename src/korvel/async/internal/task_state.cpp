#include "korvel/async/internal/task_state.hpp"

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/failure_hook.hpp"
#include "korvel/async/internal/wait_node.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

namespace {

thread_local TaskState* running_task = nullptr;

// Makes `task` (and its context) current while one of its steps runs.
class TaskScope {
 public:
  explicit TaskScope(TaskState& task) noexcept : previous_(running_task), context_(task.context()) {
    running_task = &task;
  }
  ~TaskScope() { running_task = previous_; }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  TaskState* previous_;
  ContextScope context_;
};

}  // namespace

TaskState* current_task() noexcept { return running_task; }

TaskState& TaskState::start(EventLoop& loop, std::coroutine_handle<> coroutine) {
  auto* state = new TaskState(loop, coroutine, current_context());
  loop.live_tasks().push_back(*state);
  loop.schedule(*state);
  return *state;
}

TaskState::TaskState(EventLoop& loop, std::coroutine_handle<> coroutine, Context context) noexcept
    : loop_(loop), coroutine_(coroutine), context_(std::move(context)) {}

TaskState::~TaskState() { coroutine_.destroy(); }

void TaskState::run() {
  waiter_ = nullptr;
  {
    TaskScope scope(*this);
    if (started_) {
      resume_point_.resume();
    } else {
      started_ = true;
      // A task cancelled before its first step never runs.
      if (must_cancel_) {
        finish(nullptr, true);
      } else {
        coroutine_.resume();
      }
    }
  }
  if (done_) release();
}

bool TaskState::cancel() {
  if (done_) return false;
  ++cancel_requests_;
  if (waiter_ != nullptr && waiter_->on_cancel()) return true;
  must_cancel_ = true;
  return true;
}

void TaskState::uncancel() noexcept {
  if (cancel_requests_ > 0) --cancel_requests_;
  if (cancel_requests_ == 0) must_cancel_ = false;
}

std::exception_ptr TaskState::error() const {
  if (error_) return error_;
  if (cancelled_) return std::make_exception_ptr(CancelledError());
  return nullptr;
}

void TaskState::release() noexcept {
  if (--refs_ > 0) return;
  if (error_ && !cancelled_ && !observed_) report_unobserved_failure(error_);
  delete this;
}

void TaskState::finish(std::exception_ptr error, bool cancelled) noexcept {
  done_ = true;
  error_ = std::move(error);
  cancelled_ = cancelled;
  // A request that arrives after the last suspension point has nothing left to cancel.
  must_cancel_ = false;
  ListNode::unlink();
  while (CompletionListener* listener = listeners_.pop_front()) listener->task_done(*this);
}

WaitNode::~WaitNode() {
  if (task_ != nullptr && task_->waiter_ == this) task_->waiter_ = nullptr;
}

bool WaitNode::take_pending_cancel() {
  task_ = running_task;
  if (task_ == nullptr) {
    throw RuntimeError(
        "korvel::async awaitables must be awaited inside a task running on an event loop");
  }
  if (!task_->must_cancel_) return false;
  task_->must_cancel_ = false;
  return true;
}

void WaitNode::suspend(std::coroutine_handle<> awaiting) noexcept {
  task_->resume_point_ = awaiting;
  task_->waiter_ = this;
}

void WaitNode::wake() {
  task_->waiter_ = nullptr;
  task_->loop_.schedule(*task_);
}

}  // namespace korvel::async::internal
