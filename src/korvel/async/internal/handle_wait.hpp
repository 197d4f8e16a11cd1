// Awaiting a spawned task's end.
#pragma once

#include <coroutine>
#include <span>

#include "korvel/async/internal/task_state.hpp"
#include "korvel/async/internal/wait_node.hpp"

namespace korvel::async::internal {

// Suspends until `target` ends. Cancelling the waiting task cancels `target` too and keeps waiting
// for its end, unless the wait is shielded: then only the waiter stops waiting (and gets
// CancelledError) while the target runs on.
class HandleWait : public WaitNode, public CompletionListener {
 public:
  HandleWait(TaskState& target, bool shielded) noexcept : target_(&target), shielded_(shielded) {}

  bool await_ready() const noexcept { return target_->done(); }
  bool await_suspend(std::coroutine_handle<> awaiting);

  bool on_cancel() override;
  std::span<TaskState* const> cancel_targets() const noexcept override;
  void task_done(TaskState& task) override;

 protected:
  TaskState* target_;

 private:
  bool shielded_;
};

[[noreturn]] void throw_empty_handle();

}  // namespace korvel::async::internal
