#include "korvel/async/internal/thread_wait.hpp"

#include "korvel/async/internal/context.hpp"
#include "korvel/async/internal/task_state.hpp"

namespace korvel::async::internal {

ThreadWait::~ThreadWait() {
  if (link_) link_->waiting = nullptr;
}

bool ThreadWait::await_suspend(std::coroutine_handle<> awaiting) {
  if (!begin_wait(awaiting)) return false;
  link_ = std::make_shared<Link>(Link{this});
  task_->loop().run_in_executor(
      [work = std::move(work_), context = current_context()]() mutable {
        ContextScope scope(context);
        work();
      },
      [link = link_] {
        if (link->waiting != nullptr) std::exchange(link->waiting, nullptr)->wake();
      });
  return true;
}

bool ThreadWait::on_cancel() {
  link_->waiting = nullptr;
  wake_cancelled();
  return true;
}

}  // namespace korvel::async::internal
