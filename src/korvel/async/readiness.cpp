#include "korvel/async/readiness.hpp"

#include "korvel/async/internal/task_state.hpp"
#include "korvel/async/internal/wait_node.hpp"

namespace korvel::async {

namespace {

class ReadinessWait final : public internal::WaitNode {
 public:
  ReadinessWait(int fd, Readiness readiness, WatchOptions options) noexcept
      : fd_(fd), readiness_(readiness), options_(options) {}
  ~ReadinessWait() { disarm(); }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) {
    if (!begin_wait(awaiting)) return false;
    loop_ = &task_->loop();
    // A descriptor that cannot be watched throws here; unwinding destroys this wait, which then
    // stops being the task's.
    id_ = loop_->watch(
        fd_, readiness_,
        [this] {
          disarm();
          wake();
        },
        options_);
    return true;
  }
  void await_resume() const { throw_if_cancelled(); }

  bool on_cancel() override {
    disarm();
    wake_cancelled();
    return true;
  }

 private:
  void disarm() noexcept {
    if (id_ != 0) loop_->unwatch(fd_, readiness_, std::exchange(id_, 0));
  }

  int fd_;
  Readiness readiness_;
  WatchOptions options_;
  EventLoop* loop_ = nullptr;
  std::uint64_t id_ = 0;
};

Task<void> wait_ready(int fd, Readiness readiness, WatchOptions options) {
  ReadinessWait wait(fd, readiness, options);
  co_await wait;
}

}  // namespace

Task<void> wait_readable(int fd, WatchOptions options) {
  return wait_ready(fd, Readiness::readable, options);
}

Task<void> wait_writable(int fd, WatchOptions options) {
  return wait_ready(fd, Readiness::writable, options);
}

}  // namespace korvel::async
