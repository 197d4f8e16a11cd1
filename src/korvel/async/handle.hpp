// `spawn()` and `TaskHandle<T>`: running tasks concurrently.
//
// `spawn(task)` schedules the task to start on the next turn of the loop and returns a handle to
// it. The task runs whether or not anyone keeps the handle; a failure that nobody observed is
// reported once through the unobserved-failure hook (see failure_hook.hpp).
//
//   auto handle = korvel::async::spawn(fetch(url));
//   if (too_late) handle.cancel();
//   std::string body = co_await handle;  // value, exception, or CancelledError
//
// Awaiting a handle forwards a cancellation of the awaiting task to the awaited one (and still
// waits for its end); `shield()` awaits without doing so.
#pragma once

#include <type_traits>
#include <utility>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/handle_wait.hpp"
#include "korvel/async/internal/task_state.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

template <class T>
class TaskHandle;

namespace internal {

struct HandleAccess;

template <class T>
Result<T>& result_of(TaskState& state) noexcept {
  using Promise = typename Task<T>::promise_type;
  return std::coroutine_handle<Promise>::from_address(state.coroutine_address()).promise().result_;
}

[[noreturn]] void throw_value_taken();

// The outcome of the ended task `state`: its value, its exception, or CancelledError. Marks the
// outcome observed. The value is moved out only when `move_value` is set and no other handle
// shares the task (else copied); a move-only value can be taken once (RuntimeError after).
// Always inlined: a failure rethrown from a frame of its own would make the unwinder stop there
// for the temporaries' cleanup and start over, doubling the cost of the throw.
template <class T>
[[gnu::always_inline]] inline T take_outcome(TaskState& state, bool move_value) {
  state.mark_observed();
  if (state.failed()) std::rethrow_exception(state.error());
  Result<T>& result = result_of<T>(state);
  if constexpr (std::is_copy_constructible_v<T>) {  // false for void
    if (!move_value || state.shared()) return result.get();
  } else if constexpr (!std::is_void_v<T>) {
    if (!state.claim_value()) throw_value_taken();
  }
  return result.take();
}

// `co_await handle`: the task's value (copied, or moved when the handle was an rvalue).
template <class T>
class HandleAwaiter final : public HandleWait {
 public:
  HandleAwaiter(TaskState& target, bool move_value, bool shielded) noexcept
      : HandleWait(target, shielded), move_value_(move_value) {}

  [[gnu::always_inline]] T await_resume() {
    throw_if_cancelled();
    return take_outcome<T>(*target_, move_value_);
  }

 private:
  bool move_value_;
};

}  // namespace internal

// Shared handle to a spawned task (copies refer to the same task). Its members are for the loop
// thread (the dev build checks); copying and dropping handles is safe on any thread. A handle may
// outlive its loop, whose end ended the task: on any thread it still answers, cancel() returns
// false and dropping it frees the task, touching nothing of the loop.
template <class T>
class TaskHandle {
 public:
  TaskHandle() noexcept = default;
  TaskHandle(const TaskHandle& other) noexcept : state_(other.state_) {
    if (state_ != nullptr) state_->add_ref();
  }
  TaskHandle(TaskHandle&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  TaskHandle& operator=(TaskHandle other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~TaskHandle() {
    if (state_ != nullptr) state_->release();
  }

  // Every member below raises RuntimeError on an empty handle.

  // Requests cancellation: the task gets CancelledError at its current suspension point, or at its
  // next one when it is running; a task cancelled before its first step never runs. Returns false
  // when the task has already ended, true otherwise, also when the wait it is suspended in has
  // already been satisfied (the task is queued to resume with what it waited for): it keeps that
  // result and gets CancelledError at its next suspension point. Requests made while a
  // CancelledError is already on its way to the task (woken, not yet resumed) add no second one.
  // A task may catch the CancelledError (to clean up) and still end normally.
  bool cancel() { return state("TaskHandle::cancel").cancel(); }

  bool done() const { return state("TaskHandle::done").done(); }
  // Ended by a cancellation (CancelledError).
  bool cancelled() const { return state("TaskHandle::cancelled").cancelled(); }
  // False for a default-constructed or moved-from handle.
  bool valid() const noexcept { return state_ != nullptr; }

  // Waits for the end of the task: its value, its exception, or CancelledError when it was
  // cancelled. The value is copied, so every handle can await it; an rvalue handle that is the
  // task's last one moves it instead. A move-only value goes to the first await (RuntimeError
  // after).
  internal::HandleAwaiter<T> operator co_await() const& {
    return internal::HandleAwaiter<T>(state("co_await TaskHandle"), false, false);
  }
  internal::HandleAwaiter<T> operator co_await() && {
    return internal::HandleAwaiter<T>(state("co_await TaskHandle"), true, false);
  }

 private:
  friend struct internal::HandleAccess;
  explicit TaskHandle(internal::TaskState& state) noexcept : state_(&state) { state_->add_ref(); }

  internal::TaskState& state() const {
    if (state_ == nullptr) internal::throw_empty_handle();
    return *state_;
  }
  internal::TaskState& state(const char* operation) const {
    internal::TaskState& checked = state();
    checked.check_thread(operation);
    return checked;
  }

  internal::TaskState* state_ = nullptr;
};

namespace internal {

// What the runtime's own helpers (gather, shield, run) need from a handle.
struct HandleAccess {
  template <class T>
  static TaskHandle<T> adopt(TaskState& state) noexcept {
    return TaskHandle<T>(state);
  }
  template <class T>
  static TaskState& state(const TaskHandle<T>& handle) {
    return handle.state();
  }
};

}  // namespace internal

// Schedules `task` to run concurrently on the current loop, starting on the next turn, with a copy
// of the current ContextVar values. Raises RuntimeError outside a running loop or for an empty or
// started task.
template <class T>
TaskHandle<T> spawn(Task<T> task) {
  EventLoop& loop = current_loop();
  auto coroutine = task.release();
  internal::TaskState& state = internal::TaskState::start(loop, coroutine);
  coroutine.promise().root_ = &state;
  // The loop's reference was handed to `start`; the handle takes its own.
  return internal::HandleAccess::adopt<T>(state);
}

}  // namespace korvel::async
