#include "korvel/async/cancelling.hpp"

#include "korvel/async/internal/task_state.hpp"

namespace korvel::async {

int cancelling() noexcept {
  internal::TaskState* task = internal::current_task();
  return task == nullptr ? 0 : task->cancel_requests();
}

int uncancel() noexcept {
  internal::TaskState* task = internal::current_task();
  if (task == nullptr) return 0;
  task->uncancel_settled();
  return task->cancel_requests();
}

CancelMark::CancelMark() noexcept {
  internal::TaskState* task = internal::current_task();
  settled_before_ = task == nullptr ? 0 : task->settled_requests();
}

bool CancelMark::caller_cancelled() const noexcept {
  internal::TaskState* task = internal::current_task();
  return task != nullptr && task->cancel_requests() > settled_before_;
}

}  // namespace korvel::async
