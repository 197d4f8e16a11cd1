// `Task<T>`: the coroutine type of korvel.
//
// A Task is lazy: calling a coroutine that returns Task<T> only creates it. `co_await task` runs it
// inline in the awaiting task, with no trip through the loop: an await that never suspends lets no
// other task run in between, and a coroutine that finishes without suspending never yields to the
// loop. Its value or exception propagates to the awaiter. To run it concurrently instead, hand it
// to `spawn()`; to run a program, to `run()`.
//
//   korvel::async::Task<int> answer() { co_return 42; }
//
//   korvel::async::Task<void> main_task() {
//     int value = co_await answer();
//     co_await korvel::async::sleep(10.0);
//   }
//
// Coroutine hygiene (g++ 12): take parameters by value (by reference only when the caller awaits
// at once); never make a capturing lambda itself a coroutine (its captures die with the lambda
// object), let it call a free coroutine instead; keep co_await out of `?:` and initializer lists.
#pragma once

#include <coroutine>
#include <utility>

#include "korvel/async/internal/promise_base.hpp"

namespace korvel::async {

template <class T = void>
class [[nodiscard]] Task {
 public:
  class promise_type;

  // An empty task; awaiting or spawning it raises RuntimeError.
  Task() noexcept = default;
  Task(Task&& other) noexcept : coroutine_(std::exchange(other.coroutine_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      coroutine_ = std::exchange(other.coroutine_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  // Runs the task inline and returns its value (or throws its exception). A task is awaited once.
  internal::TaskAwaiter<promise_type> operator co_await() & noexcept {
    return internal::TaskAwaiter<promise_type>(coroutine_);
  }
  internal::TaskAwaiter<promise_type> operator co_await() && noexcept {
    return internal::TaskAwaiter<promise_type>(coroutine_);
  }

  // False for an empty (default-constructed or moved-from) task.
  explicit operator bool() const noexcept { return static_cast<bool>(coroutine_); }

  // Internal: hands the coroutine over (to a task record); raises RuntimeError when empty or
  // already started.
  std::coroutine_handle<promise_type> release() {
    if (!coroutine_ || coroutine_.promise().started_) internal::throw_task_reused();
    coroutine_.promise().started_ = true;
    return std::exchange(coroutine_, {});
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> coroutine) noexcept : coroutine_(coroutine) {}

  void reset() noexcept {
    if (coroutine_) std::exchange(coroutine_, {}).destroy();
  }

  std::coroutine_handle<promise_type> coroutine_;
};

template <class T>
class Task<T>::promise_type : public internal::TaskPromise<T> {
 public:
  Task get_return_object() noexcept {
    return Task(std::coroutine_handle<promise_type>::from_promise(*this));
  }
  internal::FinalAwaiter final_suspend() const noexcept { return {}; }
};

}  // namespace korvel::async
