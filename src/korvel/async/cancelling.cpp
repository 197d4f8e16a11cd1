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
  settled_through_ = task == nullptr ? 0 : task->settled_through();
}

bool CancelMark::caller_cancelled() const noexcept {
  internal::TaskState* task = internal::current_task();
  return task != nullptr && task->cancel_requested_after(settled_through_);
}

}  // namespace korvel::async
