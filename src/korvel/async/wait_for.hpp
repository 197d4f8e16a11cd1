// `wait_for(task, ms)`: await a task with a time limit.
//
//   try {
//     auto reply = co_await korvel::async::wait_for(fetch(url), 2000.0);
//   } catch (const korvel::TimeoutError&) {
//     // fetch was cancelled and has finished its cleanup by now
//   }
#pragma once

#include <utility>

#include "korvel/async/task.hpp"
#include "korvel/async/timeout_scope.hpp"

namespace korvel::async {

// Runs `task` inline and returns its value, or raises TimeoutError once `ms` milliseconds have
// passed, after cancelling the task and awaiting the end of its cleanup. When `ms` <= 0 it times
// out at once without starting the task; infinity means no limit. A task that ends normally despite
// the cancellation returns its value. A cancellation of the caller stays a CancelledError.
template <class T>
Task<T> wait_for(Task<T> task, double ms) {
  return TimeoutScope::guard(nullptr, ms, std::move(task));
}

}  // namespace korvel::async
