// Awaiting a job on the worker pool.
#pragma once

#include <coroutine>
#include <memory>

#include "korvel/async/callback.hpp"
#include "korvel/async/internal/wait_node.hpp"

namespace korvel::async::internal {

// Runs `work` on the loop's worker pool with the current task's ContextVar values, and suspends
// until it has finished. A cancellation wakes the waiter at once with CancelledError; the job
// cannot be stopped and finishes on its own, its result dropped.
class ThreadWait final : public WaitNode {
 public:
  explicit ThreadWait(Callback work) noexcept : work_(std::move(work)) {}
  ~ThreadWait();

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) {
    if (!begin_ending_wait(awaiting)) return false;
    submit();
    return true;
  }
  void await_resume() const { throw_if_cancelled(); }

  bool on_cancel() override;

 private:
  // Hands the work to the worker pool.
  void submit();

  struct Link {
    ThreadWait* waiting;
  };

  Callback work_;
  std::shared_ptr<Link> link_;  // the job's way back; cut when the waiter stops waiting
};

}  // namespace korvel::async::internal
