// `shield(...)`: protect work from the caller's cancellation.
//
// The work runs as a task of its own; when the caller is cancelled it gets CancelledError at once
// while the shielded work runs on to its end (a failure nobody awaits is then reported through the
// unobserved-failure hook).
//
// Work spawned by `shield(task)`, and every task that work spawns in turn (`spawn`, `gather`),
// also outlives the loop's shutdown for a bounded grace (`LoopOptions::shutdown_grace_ms`, 5 s by
// default): a final save that can end still lands, while work waiting for what never comes (an
// Event nobody sets, a long sleep) is cancelled at the grace's end like the rest. Writes that must
// land together, with their caller waiting for them, are a landing instead: see landing.hpp.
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

// Spawns `task` when awaited and awaits it shielded. The loop's shutdown spares it, and the tasks
// it spawns, until the grace ends: it is work that should end (a final save in a cancelled task's
// cleanup, say), so the shutdown lets it run on a while before it cancels it like the rest.
template <class T>
Task<T> shield(Task<T> task) {
  TaskHandle<T> work = spawn(std::move(task));
  internal::HandleAccess::state(work).mark_shielded();
  co_return co_await shield(std::move(work));
}

}  // namespace korvel::async
