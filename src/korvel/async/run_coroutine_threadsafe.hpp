// `run_coroutine_threadsafe(task, loop)`: hand a task to a running loop from another thread.
//
// Hosts with threads of their own (a GUI, a web server's request threads) give work to the loop
// this way and block, or poll, for the result:
//
//   // on a host thread; `loop` runs on its own thread
//   auto reply = korvel::async::run_coroutine_threadsafe(ask(question), loop);
//   if (!reply.wait_for(30'000)) reply.cancel();
//   std::string text = reply.get();  // the value, its exception, or CancelledError
//
// The task runs as a spawned task of the loop, with the loop thread's ContextVar values.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/internal/living_loops.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

namespace internal {

// The loop-side end of a submitted task: spawns it and fulfils the promise when it ends. Its
// handle is touched on the loop thread only; the record keeps itself alive until the task ends.
template <class T>
class Submission final : public CompletionListener {
 public:
  explicit Submission(std::promise<T> promise) noexcept : promise_(std::move(promise)) {}

  static void start(std::shared_ptr<Submission> self, Task<T> task) {
    try {
      self->handle_ = spawn(std::move(task));
    } catch (...) {
      self->promise_.set_exception(std::current_exception());
      return;
    }
    HandleAccess::state(self->handle_).add_listener(*self);
    self->self_ = std::move(self);
  }

  void cancel() {
    if (handle_.valid()) handle_.cancel();
  }

  void task_done(TaskState& state) override {
    const std::shared_ptr<Submission> keep = std::move(self_);
    try {
      if constexpr (std::is_void_v<T>) {
        take_outcome<void>(state, true);
        promise_.set_value();
      } else {
        promise_.set_value(take_outcome<T>(state, true));
      }
    } catch (...) {
      promise_.set_exception(std::current_exception());
    }
    handle_ = TaskHandle<T>();
  }

 private:
  std::promise<T> promise_;
  TaskHandle<T> handle_;
  std::shared_ptr<Submission> self_;
};

}  // namespace internal

// The result of run_coroutine_threadsafe: waited for from any thread. Movable.
template <class T>
class ThreadsafeFuture {
 public:
  // Waits for the task's end: its value, its exception, or CancelledError (also when the loop
  // was destroyed before it could start the task). Once only.
  T get() {
    try {
      return future_.get();
    } catch (const std::future_error& error) {
      if (error.code() != std::future_errc::broken_promise) throw;
      std::rethrow_exception(internal::shared_cancelled_error());
    }
  }
  // Blocks until the task has ended.
  void wait() const { future_.wait(); }
  // Blocks up to `ms` milliseconds; true when the task has ended.
  bool wait_for(double ms) const {
    return future_.wait_for(std::chrono::duration<double, std::milli>(ms)) ==
           std::future_status::ready;
  }
  // Asks the loop to cancel the task (see TaskHandle::cancel); get() then raises CancelledError
  // unless the task catches it and ends otherwise. Harmless once the task has ended, also when its
  // loop has gone since.
  void cancel() {
    Callback cancelling = [submission = submission_] {
      if (auto alive = submission.lock()) alive->cancel();
    };
    internal::post_to_living_loop(loop_serial_, cancelling);
  }

 private:
  template <class U>
  friend ThreadsafeFuture<U> run_coroutine_threadsafe(Task<U> task, EventLoop& loop);

  ThreadsafeFuture(std::future<T> future, std::weak_ptr<internal::Submission<T>> submission,
                   std::uint64_t loop_serial) noexcept
      : future_(std::move(future)), submission_(std::move(submission)), loop_serial_(loop_serial) {}

  std::future<T> future_;
  // Not owned: a submission the loop dropped unstarted must break the promise.
  std::weak_ptr<internal::Submission<T>> submission_;
  std::uint64_t loop_serial_;
};

// Spawns `task` on `loop` (running on another thread) and returns at once; safe from any thread.
// get() raises RuntimeError for an empty or started task.
template <class T>
ThreadsafeFuture<T> run_coroutine_threadsafe(Task<T> task, EventLoop& loop) {
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  auto submission = std::make_shared<internal::Submission<T>>(std::move(promise));
  std::weak_ptr<internal::Submission<T>> watched = submission;
  // Read first: once the task is posted, the loop may run it, end and be gone.
  const std::uint64_t loop_serial = loop.serial();
  loop.call_soon_threadsafe([submission = std::move(submission), task = std::move(task)]() mutable {
    internal::Submission<T>::start(std::move(submission), std::move(task));
  });
  return ThreadsafeFuture<T>(std::move(future), std::move(watched), loop_serial);
}

}  // namespace korvel::async
