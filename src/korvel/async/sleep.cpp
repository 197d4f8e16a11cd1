#include "korvel/async/sleep.hpp"

#include "korvel/async/event_loop.hpp"
#include "korvel/async/internal/task_state.hpp"
#include "korvel/async/internal/wait_node.hpp"

namespace korvel::async {

namespace {

class SleepWait final : public internal::WaitNode {
 public:
  explicit SleepWait(double ms) noexcept : ms_(ms) {}
  ~SleepWait() { timer_.cancel(); }

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) {
    if (!begin_ending_wait(awaiting)) return false;
    // A NaN delay throws here; unwinding destroys this wait, which then stops being the task's.
    timer_ = task_->loop().call_later(ms_, [this] { wake(); });
    return true;
  }
  void await_resume() const { throw_if_cancelled(); }

  bool on_cancel() override {
    timer_.cancel();
    wake_cancelled();
    return true;
  }

 private:
  double ms_;
  TimerHandle timer_;
};

// The task is queued at once; a cancellation before its turn comes is delivered here.
class YieldWait final : public internal::WaitNode {
 public:
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> awaiting) {
    if (!begin_ending_wait(awaiting)) return false;
    task_->loop().schedule(*task_);
    return true;
  }
  void await_resume() const { throw_if_cancelled(); }

  bool on_cancel() override {
    mark_cancel_delivered();
    return true;
  }
};

}  // namespace

Task<void> sleep(double ms) {
  SleepWait wait(ms);
  co_await wait;
}

Task<void> yield_now() {
  YieldWait wait;
  co_await wait;
}

}  // namespace korvel::async
