// `shield(...)`: protect work from the caller's cancellation.
//
// The work runs as a task of its own; when the caller is cancelled it gets CancelledError at once
// while the shielded work runs on to its end (a failure nobody awaits is then reported through the
// unobserved-failure hook). Work spawned by `shield(task)` runs to its end through the loop's
// shutdown too.
//
//   co_await korvel::async::shield(save_checkpoint(state));
#pragma once

#include <utility>

#include "korvel/async/handle.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

// Awaits the end of `handle`'s task without passing the caller's cancellation on to it.
template <class T>
Task<T> shield(TaskHandle<T> handle) {
  internal::HandleAwaiter<T> wait(internal::HandleAccess::state(handle), true, true);
  co_return co_await wait;
}

// Spawns `task` when awaited and awaits it shielded. The loop's shutdown does not cancel it
// either: it is work that must end (a final save in a cancelled task's cleanup, say), so the
// shutdown waits for it.
template <class T>
Task<T> shield(Task<T> task) {
  TaskHandle<T> work = spawn(std::move(task));
  internal::HandleAccess::state(work).mark_shielded();
  co_return co_await shield(std::move(work));
}

}  // namespace korvel::async
