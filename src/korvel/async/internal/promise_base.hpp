// What every Task coroutine frame carries besides its result, and the awaiters that run a child
// task inline.
//
// Inline completion must not grow the stack in any build mode: g++ emits no tail call for
// symmetric transfer at -O0 or under ASan, so a million awaits of tasks that finish without
// suspending would each leave a frame on the stack if the child's final_suspend transferred back to
// its awaiter. Instead the awaiter resumes the child itself and, when the child finished during
// that call, returns false to continue without suspending. Only a child that suspended and is later
// resumed from the loop resumes its awaiter when it ends; that stack unwinds at the awaiter's next
// suspension.
#pragma once

#include <coroutine>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/internal/frame_pool.hpp"
#include "korvel/async/internal/result.hpp"

namespace korvel::async::internal {

class TaskState;

class PromiseBase : public PooledFrame {
 public:
  std::suspend_always initial_suspend() const noexcept { return {}; }

  std::coroutine_handle<> continuation_;  // the awaiting coroutine
  TaskState* root_ = nullptr;             // set when the coroutine is a spawned task's root
  bool inline_ = false;                   // running inside its awaiter's await_suspend
  bool started_ = false;
  bool error_is_cancellation_ = false;
};

// Ends a Task coroutine: back into the awaiter's await_suspend when it ran inline, else on to the
// awaiting coroutine, else (a root) tell the task record. The awaiting coroutine is resumed by a
// plain call rather than symmetric transfer: it cost an extra indirect jump on the inline path,
// and the stack it adds unwinds at the awaiter's next suspension (at most the nesting depth).
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> coroutine) noexcept {
    Promise& promise = coroutine.promise();
    if (promise.inline_) return true;
    if (promise.continuation_) {
      // The awaiter may destroy this frame while it runs; nothing here touches it afterwards.
      promise.continuation_.resume();
    } else {
      promise.finish_root();
    }
    return true;
  }
  void await_resume() const noexcept {}
};

[[noreturn]] void throw_task_reused();

// Tells the task record that its root coroutine ended.
void finish_root(TaskState& root, std::exception_ptr error, bool cancelled) noexcept;

// The typed part of a Task promise: the result slot and how a failure ends the coroutine.
template <class T>
class TaskPromiseResult : public PromiseBase {
 public:
  void unhandled_exception() noexcept {
    error_is_cancellation_ = handling_cancellation();
    result_.set_error(std::current_exception());
  }
  void finish_root() noexcept {
    internal::finish_root(*root_, result_.error(), error_is_cancellation_);
  }

  Result<T> result_;
};

// How the coroutine returns.
template <class T>
class TaskPromise : public TaskPromiseResult<T> {
 public:
  void return_value(T value) { this->result_.set_value(std::move(value)); }
};

template <>
class TaskPromise<void> : public TaskPromiseResult<void> {
 public:
  void return_void() noexcept {}
};

// `co_await task`: starts the child and runs it inline until it finishes or suspends.
template <class Promise>
class TaskAwaiter {
 public:
  explicit TaskAwaiter(std::coroutine_handle<Promise> child) noexcept : child_(child) {}

  bool await_ready() const {
    if (!child_ || child_.promise().started_) throw_task_reused();
    return false;
  }
  bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
    Promise& promise = child_.promise();
    promise.started_ = true;
    promise.continuation_ = awaiting;
    promise.inline_ = true;
    child_.resume();
    promise.inline_ = false;
    return !child_.done();
  }
  decltype(auto) await_resume() { return child_.promise().result_.take(); }

 private:
  std::coroutine_handle<Promise> child_;
};

}  // namespace korvel::async::internal
