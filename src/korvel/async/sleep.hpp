// `sleep(ms)` and `yield_now()`: the simplest suspension points.
//
//   co_await korvel::async::sleep(250.0);   // other tasks run meanwhile
//   co_await korvel::async::yield_now();    // let every ready task take a turn
#pragma once

#include "korvel/async/task.hpp"

namespace korvel::async {

// Suspends the current task for `ms` milliseconds of loop time (a turn of the loop when <= 0).
// Raises CancelledError when the task is cancelled meanwhile, ValueError for NaN.
Task<void> sleep(double ms);

// Suspends the current task until every task already ready has had a turn. A cancellation
// requested meanwhile is raised here.
Task<void> yield_now();

}  // namespace korvel::async
