// What a Completion's copies share, and the wait of the one task that awaits it.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

#include "korvel/async/callback.hpp"
#include "korvel/async/internal/result.hpp"
#include "korvel/async/internal/wait_node.hpp"

namespace korvel::async::internal {

[[noreturn]] void throw_completion_awaited_twice();
// Runs a cancellation callback; what it throws goes to the unobserved-failure hook.
void run_cancel_callback(Callback& callback) noexcept;

template <class T>
class CompletionWait;

template <class T>
struct CompletionState {
  Result<T> result;
  Callback on_cancel;
  CompletionWait<T>* waiter = nullptr;
  bool settled = false;    // completed or failed
  bool awaited = false;    // its one await has begun
  bool abandoned = false;  // the awaiting task stopped waiting before it settled

  // True when the value or error may still be delivered.
  bool open() const noexcept { return !settled && !abandoned; }
  void settle() noexcept;
  void abandon() noexcept {
    abandoned = true;
    run_cancel_callback(on_cancel);
  }
};

template <class T>
class CompletionWait final : public WaitNode {
 public:
  explicit CompletionWait(std::shared_ptr<CompletionState<T>> state) noexcept
      : state_(std::move(state)) {}
  ~CompletionWait() {
    // The awaiting coroutine was destroyed while it waited.
    if (state_->waiter == this) {
      state_->waiter = nullptr;
      state_->abandon();
    }
  }

  bool await_ready() const {
    if (state_->awaited) throw_completion_awaited_twice();
    state_->awaited = true;
    return state_->settled;
  }
  bool await_suspend(std::coroutine_handle<> awaiting) {
    if (!begin_wait(awaiting)) {
      state_->abandon();
      return false;
    }
    state_->waiter = this;
    return true;
  }
  T await_resume() {
    throw_if_cancelled();
    return state_->result.take();
  }

  bool on_cancel() override {
    state_->waiter = nullptr;
    wake_cancelled();
    state_->abandon();
    return true;
  }

  void settled() { wake(); }

 private:
  std::shared_ptr<CompletionState<T>> state_;
};

template <class T>
void CompletionState<T>::settle() noexcept {
  settled = true;
  // The operation is over: nothing is left to cancel.
  Callback released = std::move(on_cancel);
  if (waiter != nullptr) std::exchange(waiter, nullptr)->settled();
}

}  // namespace korvel::async::internal
