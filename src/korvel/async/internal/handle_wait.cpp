#include "korvel/async/internal/handle_wait.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

bool HandleWait::await_suspend(std::coroutine_handle<> awaiting) {
  if (current_task() == target_) throw RuntimeError("a task cannot await its own end");
  const bool cancel_now = take_pending_cancel();
  if (cancel_now && shielded_) {
    cancelled_ = true;
    return false;
  }
  suspend(awaiting);
  target_->add_listener(*this);
  if (cancel_now) pass_on_cancel();
  return true;
}

bool HandleWait::on_cancel() {
  CompletionListener::unlink();
  wake_cancelled();
  return true;
}

std::span<TaskState* const> HandleWait::cancel_targets() const noexcept {
  if (shielded_) return {};
  return {&target_, 1};
}

void HandleWait::task_done(TaskState&) { wake(); }

void throw_empty_handle() {
  throw RuntimeError("empty TaskHandle (default-constructed or moved from)");
}

void throw_value_taken() {
  throw RuntimeError("the task's move-only value was already taken by an earlier await");
}

}  // namespace korvel::async::internal
