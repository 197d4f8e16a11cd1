// The waiting behind gather and gather_settled.
#pragma once

#include <vector>

#include "korvel/async/internal/task_state.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async::internal {

// Waits for the end of `tasks` (spawned children of the caller). With `fail_fast`, the first
// child to fail (exception or cancellation) makes it cancel the others, await their end and throw
// that failure. A cancellation of the caller is passed on to every child; once they have ended
// it raises CancelledError. Marks every child's outcome observed.
Task<void> settle(std::vector<TaskState*> tasks, bool fail_fast);

}  // namespace korvel::async::internal
