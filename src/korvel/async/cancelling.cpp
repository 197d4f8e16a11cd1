#include "korvel/async/cancelling.hpp"

#include "korvel/async/internal/task_state.hpp"

namespace korvel::async {

int cancelling() noexcept {
  internal::TaskState* task = internal::current_task();
  return task == nullptr ? 0 : task->cancel_requests();
}

}  // namespace korvel::async
