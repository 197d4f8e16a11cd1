// `run(task)`: the host's entry point into korvel's asynchronous world.
//
//   int main() {
//     return korvel::async::run(main_task());
//   }
//
// Tests pass `{.virtual_time = true}` so that sleeps and time-outs take no real time.
#pragma once

#include <utility>

#include "korvel/async/default_event_loop.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

// Runs `main` to completion on a new DefaultEventLoop on this thread, then cancels and awaits
// every task still alive (work spawned by `shield` is first let run on for
// `options.shutdown_grace_ms`), stops the worker pool, and returns main's value (or throws its
// exception). Raises RuntimeError when called from inside a running loop, ValueError for options
// the loop refuses.
template <class T>
T run(Task<T> main, LoopOptions options = {}) {
  DefaultEventLoop loop(options);
  return loop.run_until_complete(std::move(main));
}

}  // namespace korvel::async
