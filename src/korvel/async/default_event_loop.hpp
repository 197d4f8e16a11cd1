// `DefaultEventLoop`: korvel's event loop, and `LoopOptions`.
//
// The loop runs on the thread that calls `run_until_complete` (one loop thread) and waits in epoll
// for ready file descriptors, posts from other threads and its next timer; blocking work
// goes to a worker pool of `min(32, cores + 4)` threads started on demand. With
// `virtual_time = true` the loop's clock stands still while there is work and jumps straight to
// the next timer when there is none, so time-outs and back-offs are tested exactly and instantly.
//
//   korvel::async::DefaultEventLoop loop({.virtual_time = true});
//   int value = loop.run_until_complete(compute());
//   loop.shutdown();  // also done by the destructor
//
// Most hosts simply call `korvel::async::run(main_task())` (run.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

struct LoopOptions {
  // Time stands still while the loop has work and jumps to the next timer when it is idle, no
  // worker job is in flight and no armed watch holds virtual time (see WatchOptions). Starts at 0.
  bool virtual_time = false;
  // Size limit of the worker pool; 0 picks min(32, cores + 4).
  std::size_t workers = 0;
  // How long shutdown() lets shielded work (see shield.hpp) run on before it cancels that work
  // too, in loop milliseconds: a final save that can end still lands, and work waiting for what
  // never comes cannot keep the process from ending. 0 cancels it at once; infinity waits for it
  // without bound. The grace's end gives a landing's step (landing.hpp) up rather than cut it: the
  // landing's own bound ends it. The constructor raises ValueError for a negative or NaN value.
  double shutdown_grace_ms = 5000;
};

class DefaultEventLoop final : public EventLoop {
 public:
  // Raises ValueError for a `shutdown_grace_ms` that is negative or NaN.
  explicit DefaultEventLoop(LoopOptions options = {});
  // Calls shutdown().
  ~DefaultEventLoop() override;

  // Runs the loop on this thread until `main` ends and returns its value (or throws its
  // exception, CancelledError when it was cancelled). Other tasks stay where they are. Raises
  // RuntimeError when a loop already runs on this thread.
  template <class T>
  T run_until_complete(Task<T> main);

  // Cancels every task that has not ended, runs the loop until they have, destroys the loop's
  // services, then waits for the worker pool's jobs and stops its threads. What a cancelled task's
  // cleanup spawns runs while the cleanup does, and is cancelled in turn if still alive when the
  // cancelled tasks have ended. Shielded work (see shield.hpp) is let run on until
  // `shutdown_grace_ms` after the call, then cancelled as well, but for a landing's step
  // (landing.hpp): given up then, it ends within LANDING_BOUND_MS more.
  // Callbacks and timers still pending when the loop is destroyed never run. Raises RuntimeError
  // when called from inside the loop.
  void shutdown();

  double time() const override;
  void call_soon(Callback callback) override;
  void call_soon_threadsafe(Callback callback) override;
  TimerHandle call_later(double delay_ms, Callback callback) override;
  void run_in_executor(Callback work, Callback then) override;
  std::uint64_t watch(int fd, Readiness readiness, Callback callback,
                      WatchOptions options) override;
  bool unwatch(int fd, Readiness readiness, std::uint64_t id) override;
  void schedule(internal::Runnable& runnable) override;
  // An idle loop also looks for a job's answer briefly before it sleeps.
  void begin_job() override;
  void end_job(Callback then) override;

  // How many times the last shutdown() looked at a task, the steps that passed its cancellations
  // on to the tasks they await included. It grows with the tasks and the turns that shutdown ran,
  // not with their product: a figure for tests of its cost.
  std::uint64_t shutdown_visits() const noexcept;

  // The worker pool's size limit.
  std::size_t worker_limit() const noexcept;

 private:
  class Core;

  void run_until_done(internal::TaskState& task);

  std::unique_ptr<Core> core_;
};

template <class T>
T DefaultEventLoop::run_until_complete(Task<T> main) {
  internal::RunningLoopScope running(*this, true);
  TaskHandle<T> handle = spawn(std::move(main));
  run_until_done(internal::HandleAccess::state(handle));
  return internal::take_outcome<T>(internal::HandleAccess::state(handle), true);
}

}  // namespace korvel::async
