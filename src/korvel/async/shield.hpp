// `shield(...)`: protect work from the caller's cancellation.
//
// The work runs as a task of its own; when the caller is cancelled it gets CancelledError at once
// while the shielded work runs on to its end (a failure nobody awaits is then reported through the
// unobserved-failure hook).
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

// Spawns `task` when awaited and awaits it shielded.
template <class T>
Task<T> shield(Task<T> task) {
  co_return co_await shield(spawn(std::move(task)));
}

}  // namespace korvel::async
