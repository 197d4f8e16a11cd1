// A host's own event loop over one of ours whose cross-thread posts wait at a gate while it is
// shut, as a host loop with a bounded queue makes them wait when the queue is full.
//
//   test_support::GatedLoop gated(inner);
//   gated.shut();                      // posts from other threads now wait
//   gated.wait_for_a_waiting_post();   // one stands at the gate
//   gated.open();                      // let it, and every later one, through
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "korvel/async/event_loop.hpp"

namespace korvel::test_support {

// The gate is a pipe, so that a forked child may destroy the loop whatever waited at the gate in
// the parent.
class GatedLoop final : public async::EventLoop {
 public:
  explicit GatedLoop(async::EventLoop& inner) : inner_(inner) {
    if (::pipe(gate_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~GatedLoop() override {
    ::close(gate_[0]);
    ::close(gate_[1]);
  }
  GatedLoop(const GatedLoop&) = delete;
  GatedLoop& operator=(const GatedLoop&) = delete;

  void shut() { shut_ = true; }
  // Lets the posts waiting at the gate, and every later one, through.
  void open() {
    shut_ = false;
    const char through[8] = {};
    EXPECT_EQ(::write(gate_[1], through, sizeof through), 8);
  }
  // Waits until a post stands at the shut gate.
  void wait_for_a_waiting_post() { waiting_.wait(0); }

  double time() const override { return inner_.time(); }
  void call_soon(async::Callback callback) override { inner_.call_soon(std::move(callback)); }
  void call_soon_threadsafe(async::Callback callback) override {
    if (shut_) {
      waiting_ = 1;
      waiting_.notify_all();
      char through = 0;
      while (::read(gate_[0], &through, 1) < 0 && errno == EINTR) {
      }
    }
    inner_.call_soon_threadsafe(std::move(callback));
  }
  async::TimerHandle call_later(double delay_ms, async::Callback callback) override {
    return inner_.call_later(delay_ms, std::move(callback));
  }
  void run_in_executor(async::Callback work, async::Callback then) override {
    inner_.run_in_executor(std::move(work), std::move(then));
  }
  std::uint64_t watch(int fd, async::Readiness readiness, async::Callback callback,
                      async::WatchOptions options) override {
    return inner_.watch(fd, readiness, std::move(callback), options);
  }
  bool unwatch(int fd, async::Readiness readiness, std::uint64_t id) override {
    return inner_.unwatch(fd, readiness, id);
  }
  void schedule(async::internal::Runnable& runnable) override { inner_.schedule(runnable); }

 private:
  async::EventLoop& inner_;
  int gate_[2] = {-1, -1};
  std::atomic<bool> shut_{false};
  std::atomic<int> waiting_{0};
};

}  // namespace korvel::test_support
