// `to_thread(fn)`: run blocking work on the loop's worker pool.
//
// Blocking calls (files, curl, SQLite, child-process pipes, model inference) never run on the
// loop thread; wrap them:
//
//   std::string path = "notes.txt";
//   std::string text = co_await korvel::async::to_thread([path] { return read_file(path); });
//
// The worker sees the calling task's ContextVar values (a copy: what it sets stays on the worker).
#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "korvel/async/internal/result.hpp"
#include "korvel/async/internal/thread_wait.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

// Runs `fn()` on a worker thread and resumes on the loop with its value or exception. Cancelling
// the caller raises CancelledError at once; `fn` still runs to its end (a thread cannot be
// interrupted) and its result is dropped. `fn` is moved to, and destroyed on, the worker.
// std::system_error when the pool needs a thread and the system has none to give: `fn` never runs.
template <class F>
Task<std::invoke_result_t<F&>> to_thread(F fn) {
  using R = std::invoke_result_t<F&>;
  auto result = std::make_shared<internal::Result<R>>();
  internal::ThreadWait wait([fn = std::move(fn), result]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        result->set_value();
      } else {
        result->set_value(fn());
      }
    } catch (...) {
      result->set_error(std::current_exception());
    }
  });
  co_await wait;
  co_return result->take();
}

}  // namespace korvel::async
