#include "korvel/async/internal/settle.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <span>

#include "korvel/async/internal/wait_node.hpp"

namespace korvel::async::internal {

namespace {

// Suspends until every task has ended or, with `fail_fast`, one has failed.
class GatherWait final : public WaitNode {
 public:
  GatherWait(const std::vector<TaskState*>& tasks, bool fail_fast)
      : tasks_(tasks), members_(std::make_unique<Member[]>(tasks.size())), fail_fast_(fail_fast) {
    for (TaskState* task : tasks_) {
      if (!task->done()) {
        ++remaining_;
      } else if (task->failed() && first_failure_ == nullptr) {
        first_failure_ = task;
      }
    }
  }

  bool await_ready() const noexcept { return satisfied(); }
  bool await_suspend(std::coroutine_handle<> awaiting) {
    const bool cancel_now = take_pending_cancel();
    suspend(awaiting);
    for (std::size_t index = 0; index < tasks_.size(); ++index) {
      if (tasks_[index]->done()) continue;
      members_[index].owner = this;
      tasks_[index]->add_listener(members_[index]);
    }
    if (cancel_now) pass_on_cancel();
    return true;
  }
  // Throws only when a cancellation came back around through a child awaiting this task.
  void await_resume() const { throw_if_cancelled(); }

  // A cancellation is passed on to the children (cancel_targets); it is delivered here only when it
  // came back around through a child that awaits this task.
  bool on_cancel() override {
    woken_ = true;
    for (std::size_t index = 0; index < tasks_.size(); ++index) members_[index].unlink();
    wake_cancelled();
    return true;
  }
  std::span<TaskState* const> cancel_targets() const noexcept override { return tasks_; }
  void note_passed_on() noexcept override { cancel_requested_ = true; }

  TaskState* first_failure() const noexcept { return first_failure_; }
  bool cancel_requested() const noexcept { return cancel_requested_; }

 private:
  struct Member final : CompletionListener {
    void task_done(TaskState& task) override { owner->member_done(task); }
    GatherWait* owner = nullptr;
  };

  bool satisfied() const noexcept {
    return remaining_ == 0 || (fail_fast_ && first_failure_ != nullptr);
  }

  void member_done(TaskState& task) {
    --remaining_;
    if (task.failed() && first_failure_ == nullptr) first_failure_ = &task;
    if (woken_ || !satisfied()) return;
    woken_ = true;
    for (std::size_t index = 0; index < tasks_.size(); ++index) members_[index].unlink();
    wake();
  }

  const std::vector<TaskState*>& tasks_;
  std::unique_ptr<Member[]> members_;
  std::size_t remaining_ = 0;
  TaskState* first_failure_ = nullptr;
  bool fail_fast_;
  bool cancel_requested_ = false;
  bool woken_ = false;
};

}  // namespace

Task<void> settle(std::vector<TaskState*> tasks, bool fail_fast) {
  bool cancel_requested = false;
  TaskState* failure = nullptr;
  {
    GatherWait wait(tasks, fail_fast);
    co_await wait;
    cancel_requested = wait.cancel_requested();
    failure = wait.first_failure();
  }
  if (fail_fast && failure != nullptr) {
    // One batch: a task that several children await is reached once, not once per child.
    const std::uint64_t batch = tasks.front()->loop().new_cancel_batch();
    for (TaskState* task : tasks) task->cancel_in_batch(batch);
    GatherWait rest(tasks, false);
    co_await rest;
    cancel_requested = cancel_requested || rest.cancel_requested();
  }
  for (TaskState* task : tasks) task->mark_observed();
  if (cancel_requested) std::rethrow_exception(shared_cancelled_error());
  if (fail_fast && failure != nullptr) std::rethrow_exception(failure->error());
}

}  // namespace korvel::async::internal
