#include "korvel/async/internal/promise_base.hpp"

#include "korvel/async/internal/task_state.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

void throw_task_reused() {
  throw RuntimeError("a Task can be awaited or spawned only once (this one is empty or started)");
}

void finish_root(TaskState& root, std::exception_ptr error, bool cancelled) noexcept {
  root.finish(std::move(error), cancelled);
}

}  // namespace korvel::async::internal
