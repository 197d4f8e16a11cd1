#include "korvel/async/internal/task_state.hpp"

#include <memory>
#include <span>
#include <vector>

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
  explicit TaskScope(TaskState& task) noexcept
      : previous_(running_task), context_(task.context(), task.context_id()) {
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

void TaskState::FreeTask::operator()(TaskState* task) const noexcept { task->free(); }

TaskState& TaskState::start(EventLoop& loop, std::coroutine_handle<> coroutine) {
  auto* state = new TaskState(loop, coroutine, current_context());
  // Work that shielded work spawns (the parts a final save gathers) is part of that work: the
  // loop's shutdown must spare it alike, or the save is lost.
  if (running_task != nullptr) state->shielded_ = running_task->shielded_;
  state->start_number_ = loop.count_task_start();
  loop.live_tasks().push_back(*state);
  loop.schedule(*state);
  return *state;
}

TaskState::TaskState(EventLoop& loop, std::coroutine_handle<> coroutine, Context context) noexcept
    : loop_(loop),
      loop_serial_(loop.serial()),
      coroutine_(coroutine),
      context_(std::move(context)),
      context_id_(next_context_id()),
      thread_(std::this_thread::get_id()) {}

TaskState::~TaskState() { coroutine_.destroy(); }

void TaskState::run() {
  waiter_ = nullptr;
  cancel_delivered_ = false;
  {
    TaskScope scope(*this);
    if (started_) {
      if (EndCancelled end = std::exchange(end_cancelled_, nullptr)) {
        end(resume_point_.address());
      } else {
        resume_point_.resume();
      }
    } else {
      started_ = true;
      // A task cancelled before its first step never runs.
      if (pending_requests_ > 0) {
        settled_through_ = requests_.last();
        pending_requests_ = 0;
        finish(nullptr, true);
      } else {
        coroutine_.resume();
      }
    }
  }
  if (done_) release();
}

WaitNode* TaskState::take_request() {
  const CancelRequest request = requests_.add();
  if (cancel_delivered_) {
    settled_through_ = request;  // absorbed: a CancelledError is already on its way
    return nullptr;
  }
  if (waiter_ == nullptr) {
    ++pending_requests_;
    return nullptr;
  }
  // A request that comes back around to a task already passing one on (tasks awaiting each
  // other) is delivered there, which breaks the cycle.
  if (passing_on_ || waiter_->cancel_targets().empty()) {
    if (waiter_->on_cancel()) {
      settled_through_ = request;
    } else {
      ++pending_requests_;
    }
    return nullptr;
  }
  settled_through_ = request;
  return waiter_;
}

bool TaskState::cancel() {
  // An ended task may outlive its loop (a handle dropped after the loop was destroyed): its cancel
  // must read nothing of the loop.
  if (done_) return false;
  return cancel_in_batch(loop_.new_cancel_batch());
}

bool TaskState::cancel_in_batch(std::uint64_t batch) {
  loop_.count_cancel_steps(1);
  if (done_) return false;
  // Reached already, by a request passed on from a task awaiting it: the batch cancelled it then.
  if (cancel_batch_ == batch) return true;
  cancel_batch_ = batch;
  if (WaitNode* wait = take_request()) pass_on(*wait, batch);
  return true;
}

void TaskState::pass_on(WaitNode& wait, std::uint64_t batch) {
  // Depth first over the awaited tasks, with an explicit path rather than recursion: chains of
  // tasks awaiting tasks may be long.
  struct Step {
    TaskState* task;
    std::span<TaskState* const> targets;
    std::size_t next;
  };
  std::vector<Step> path;
  auto enter = [&path](TaskState& task, WaitNode& passing) {
    task.passing_on_ = true;
    passing.note_passed_on();
    path.push_back({&task, passing.cancel_targets(), 0});
  };
  enter(*this, wait);
  std::uint64_t looked_at = 0;
  while (!path.empty()) {
    Step& step = path.back();
    if (step.next == step.targets.size()) {
      step.task->passing_on_ = false;
      path.pop_back();
      continue;
    }
    TaskState& target = *step.targets[step.next++];
    ++looked_at;
    if (target.done_) continue;
    // The batch reached this task already and the request was handled there, or passed on
    // through all it awaits: going through them again would only add requests to tasks the batch
    // cancelled already, at the cost of all that lies below it. A request that comes back around
    // to a task on the path now (tasks awaiting each other) is the exception: take_request
    // delivers it there.
    if (target.cancel_batch_ == batch && !target.passing_on_) continue;
    target.cancel_batch_ = batch;
    if (WaitNode* passing = target.take_request()) enter(target, *passing);
  }
  loop_.count_cancel_steps(looked_at);
}

void TaskState::uncancel(CancelRequest request) noexcept {
  if (!requests_.withdraw(request)) return;
  if (request > settled_through_) --pending_requests_;
}

bool TaskState::uncancel_settled() noexcept {
  const std::optional<CancelRequest> request = requests_.newest_up_to(settled_through_);
  return request && requests_.withdraw(*request);
}

std::exception_ptr TaskState::error() const {
  if (error_) return error_;
  if (cancelled_) return shared_cancelled_error();
  return nullptr;
}

void TaskState::release() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (std::this_thread::get_id() == thread_) {
    free();
    return;
  }
  // A handle dropped on another thread: while the loop lives, the task's result and the failure
  // hook belong to it (should it drop the callback unrun as it is destroyed, the task is freed
  // then). A loop that has gone runs nothing more, and its tasks all ended with it: the task is
  // freed here, touching nothing of the loop.
  Callback freeing = [task = std::unique_ptr<TaskState, FreeTask>(this)]() mutable {
    task.reset();
  };
  if (!post_to_living_loop(loop_serial_, freeing)) freeing = Callback();
}

void TaskState::free() noexcept {
  if (error_ && !cancelled_ && !observed_) report_unobserved_failure(error_);
  delete this;
}

void TaskState::finish(std::exception_ptr error, bool cancelled) noexcept {
  done_ = true;
  error_ = std::move(error);
  cancelled_ = cancelled;
  // A request that arrives after the last suspension point has nothing left to cancel.
  pending_requests_ = 0;
  settled_through_ = requests_.last();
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
  if (task_->pending_requests_ == 0) return false;
  task_->pending_requests_ = 0;
  task_->settled_through_ = task_->requests_.last();
  return true;
}

void WaitNode::suspend(std::coroutine_handle<> awaiting, EndCancelled end) noexcept {
  task_->resume_point_ = awaiting;
  task_->waiter_ = this;
  end_ = end;
}

void WaitNode::wake() {
  task_->waiter_ = nullptr;
  task_->loop_.schedule(*task_);
}

void WaitNode::mark_cancel_delivered() noexcept {
  cancelled_ = true;
  task_->waiter_ = nullptr;
  task_->cancel_delivered_ = true;
  task_->end_cancelled_ = end_;
}

void WaitNode::wake_cancelled() {
  mark_cancel_delivered();
  task_->loop_.schedule(*task_);
}

void WaitNode::pass_on_cancel() {
  // The request was pending while the task ran: it passes on now as a batch of its own.
  const std::uint64_t batch = task_->loop_.new_cancel_batch();
  task_->cancel_batch_ = batch;
  task_->pass_on(*this, batch);
}

}  // namespace korvel::async::internal
