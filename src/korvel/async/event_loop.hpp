// `EventLoop`: the interface of the loop every korvel coroutine runs on.
//
// One loop, one thread: callbacks and task steps run one after another on the loop thread, so
// library objects need no locks. Blocking work goes to the loop's worker pool and comes back with
// `call_soon_threadsafe`. The host creates the loop (`DefaultEventLoop`, or simply `run(task)`);
// library code finds it with `current_loop()`:
//
//   auto& loop = korvel::async::current_loop();
//   double started = loop.time();
//   auto timer = loop.call_later(250.0, [] { std::puts("a quarter second later"); });
//   timer.cancel();
//
// Times and delays are `double` milliseconds.
#pragma once

#include <memory>

#include "korvel/async/callback.hpp"
#include "korvel/async/internal/list.hpp"

namespace korvel::async {

namespace internal {
class Runnable;
class TaskState;
struct TimerEntry;
}  // namespace internal

// A timer set with `call_later`. Copies refer to the same timer. Loop-thread only.
class TimerHandle {
 public:
  TimerHandle() noexcept = default;
  explicit TimerHandle(std::shared_ptr<internal::TimerEntry> entry) noexcept;

  // Stops the timer from firing (its callback is released now); harmless when it already fired.
  void cancel() noexcept;
  bool cancelled() const noexcept;
  // The loop time at which the timer fires.
  double when() const noexcept;

 private:
  std::shared_ptr<internal::TimerEntry> entry_;
};

// The loop interface. Every member except `call_soon_threadsafe` must be called on the loop thread.
class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  virtual ~EventLoop();

  // Monotonic loop time in milliseconds.
  virtual double time() const = 0;

  // Runs `callback` on a later turn of the loop, after what is already scheduled.
  virtual void call_soon(Callback callback) = 0;

  // Like call_soon, safe from any thread; wakes the loop if it is waiting.
  virtual void call_soon_threadsafe(Callback callback) = 0;

  // Runs `callback` once `delay_ms` have passed (at once when <= 0). Timers due at the same time
  // fire in the order they were set. Raises ValueError for a NaN delay.
  virtual TimerHandle call_later(double delay_ms, Callback callback) = 0;

  // Runs `work` on the worker pool, then `then` on the loop thread. An exception escaping `work`
  // is reported through the unobserved-failure hook; `then` runs regardless.
  virtual void run_in_executor(Callback work, Callback then) = 0;

  // Internal: queues a task step (loop thread only).
  virtual void schedule(internal::Runnable& runnable) = 0;

  // Internal: the tasks of this loop that have not ended.
  internal::IntrusiveList<internal::TaskState>& live_tasks() noexcept { return live_tasks_; }

 private:
  internal::IntrusiveList<internal::TaskState> live_tasks_;
};

// The loop running on this thread. Raises RuntimeError when there is none (e.g. on a worker).
EventLoop& current_loop();

namespace internal {

// The loop running on this thread, or nullptr.
EventLoop* running_loop() noexcept;

// Marks `loop` as running on this thread for the scope's lifetime. With `exclusive`, raises
// RuntimeError when another loop already runs here (a loop cannot be started from inside one).
class RunningLoopScope {
 public:
  RunningLoopScope(EventLoop& loop, bool exclusive);
  ~RunningLoopScope();
  RunningLoopScope(const RunningLoopScope&) = delete;
  RunningLoopScope& operator=(const RunningLoopScope&) = delete;

 private:
  EventLoop* previous_;
};

}  // namespace internal

}  // namespace korvel::async
