#include "korvel/async/internal/handle_wait.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

bool HandleWait::await_suspend(std::coroutine_handle<> awaiting) {
  const bool cancel_now = take_pending_cancel();
  if (task_ == &target_) throw RuntimeError("a task cannot await its own end");
  if (cancel_now && shielded_) {
    cancelled_ = true;
    return false;
  }
  suspend(awaiting);
  target_.add_listener(*this);
  if (cancel_now) target_.cancel();
  return true;
}

bool HandleWait::on_cancel() {
  if (shielded_) {
    CompletionListener::unlink();
    wake_cancelled();
  } else {
    target_.cancel();
  }
  return true;
}

void HandleWait::task_done(TaskState&) { wake(); }

}  // namespace korvel::async::internal
