#include "korvel/async/internal/thread_wait.hpp"

#include "korvel/async/internal/context.hpp"
#include "korvel/async/internal/task_state.hpp"

namespace korvel::async::internal {

ThreadWait::~ThreadWait() {
  if (link_) link_->waiting = nullptr;
}

void ThreadWait::submit() {
  link_ = std::make_shared<Link>(Link{this});
  task_->loop().run_in_executor(
      [work = std::move(work_), context = current_context()]() mutable {
        ContextScope scope(context, next_context_id());
        work();
      },
      [link = link_] {
        if (link->waiting != nullptr) std::exchange(link->waiting, nullptr)->wake();
      });
}

bool ThreadWait::on_cancel() {
  link_->waiting = nullptr;
  wake_cancelled();
  return true;
}

}  // namespace korvel::async::internal
