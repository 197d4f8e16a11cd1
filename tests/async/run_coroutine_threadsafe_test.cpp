#include "korvel/async/run_coroutine_threadsafe.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "async_test_support.hpp"
#include "korvel/async/run.hpp"
#include "support/ended_loop.hpp"

namespace korvel::async {
namespace {

using test::value_after;

// A loop running on a thread of its own until stopped through run_coroutine_threadsafe.
class LoopThread {
 public:
  LoopThread() {
    std::promise<EventLoop*> started;
    auto running = started.get_future();
    thread_ = std::thread([this, &started] {
      DefaultEventLoop loop;
      loop.run_until_complete(serve(&started));
    });
    loop_ = running.get();
  }
  ~LoopThread() {
    run_coroutine_threadsafe(stop(&stop_), *loop_).get();
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  EventLoop& loop() { return *loop_; }

 private:
  Task<void> serve(std::promise<EventLoop*>* started) {
    started->set_value(&current_loop());
    co_await stop_.wait();
  }
  static Task<void> stop(Event* event) {
    event->set();
    co_return;
  }

  Event stop_;
  EventLoop* loop_ = nullptr;
  std::thread thread_;
};

Task<std::thread::id> loop_thread_id() { co_return std::this_thread::get_id(); }

Task<int> failing() {
  co_await sleep(1);
  throw ValueError("failed on the loop");
}

TEST(RunCoroutineThreadsafe, RunsOnTheLoopAndHandsTheOutcomeToTheCallingThread) {
  LoopThread loop;
  EXPECT_NE(run_coroutine_threadsafe(loop_thread_id(), loop.loop()).get(),
            std::this_thread::get_id());
  std::vector<int> values(8, -1);
  std::vector<std::thread> hosts;
  for (int index = 0; index < 8; ++index) {
    hosts.emplace_back([&loop, &values, index] {
      values[index] = run_coroutine_threadsafe(value_after(5, index), loop.loop()).get();
    });
  }
  for (auto& host : hosts) host.join();
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_THROW(run_coroutine_threadsafe(failing(), loop.loop()).get(), ValueError);
}

TEST(RunCoroutineThreadsafe, CancelFromTheCallingThreadCancelsTheTask) {
  LoopThread loop;
  auto slow = run_coroutine_threadsafe(value_after(60'000, 1), loop.loop());
  EXPECT_FALSE(slow.wait_for(5));
  slow.cancel();
  EXPECT_THROW(slow.get(), CancelledError);
}

TEST(RunCoroutineThreadsafe, TaskTheLoopNeverStartedEndsCancelled) {
  std::optional<ThreadsafeFuture<int>> never;
  {
    DefaultEventLoop loop;
    never = run_coroutine_threadsafe(value_after(1, 1), loop);
  }
  EXPECT_THROW(never->get(), CancelledError);
}

Task<void> submit_and_leave(std::optional<ThreadsafeFuture<int>>* kept) {
  *kept = run_coroutine_threadsafe(value_after(60'000, 1), current_loop());
  co_await sleep(5);
}

// A host thread may ask for a cancel it no longer needs after the loop has gone (a race it cannot
// see): nothing of the loop is touched, and the outcome stays the loop's end.
TEST(RunCoroutineThreadsafe, CancelAfterTheLoopHasGoneTouchesNothingOfIt) {
  std::optional<ThreadsafeFuture<int>> kept;
  test_support::EndedLoop loop({.virtual_time = true});
  loop.run(submit_and_leave(&kept));
  std::thread([&kept] { kept->cancel(); }).join();
  kept->cancel();
  EXPECT_EQ(loop.bytes_changed(), 0U);
  EXPECT_THROW(kept->get(), CancelledError);
}

// A host's own loop over one of ours whose call_soon_threadsafe waits while its gate is shut, as a
// loop with a bounded queue does when the queue is full. The gate is a pipe, so that a forked
// child may destroy the loop whatever waited at the gate in the parent.
class GatedLoop final : public EventLoop {
 public:
  explicit GatedLoop(EventLoop& inner) : inner_(inner) {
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
  void call_soon(Callback callback) override { inner_.call_soon(std::move(callback)); }
  void call_soon_threadsafe(Callback callback) override {
    if (shut_) {
      waiting_ = 1;
      waiting_.notify_all();
      char through = 0;
      while (::read(gate_[0], &through, 1) < 0 && errno == EINTR) {
      }
    }
    inner_.call_soon_threadsafe(std::move(callback));
  }
  TimerHandle call_later(double delay_ms, Callback callback) override {
    return inner_.call_later(delay_ms, std::move(callback));
  }
  void run_in_executor(Callback work, Callback then) override {
    inner_.run_in_executor(std::move(work), std::move(then));
  }
  std::uint64_t watch(int fd, Readiness readiness, Callback callback,
                      WatchOptions options) override {
    return inner_.watch(fd, readiness, std::move(callback), options);
  }
  bool unwatch(int fd, Readiness readiness, std::uint64_t id) override {
    return inner_.unwatch(fd, readiness, id);
  }
  void schedule(internal::Runnable& runnable) override { inner_.schedule(runnable); }

 private:
  EventLoop& inner_;
  int gate_[2] = {-1, -1};
  std::atomic<bool> shut_{false};
  std::atomic<int> waiting_{0};
};

Task<int> one() { co_return 1; }

// A cancel waiting in a host loop's post holds up that loop's callers only: another thread still
// makes, runs and ends a loop of its own meanwhile.
TEST(RunCoroutineThreadsafe, CancelWaitingInAHostLoopsPostHoldsUpNoOtherLoop) {
  LoopThread loop;
  GatedLoop gated(loop.loop());
  auto slow = run_coroutine_threadsafe(value_after(60'000, 1), gated);
  gated.shut();
  std::thread cancelling([&slow] { slow.cancel(); });
  gated.wait_for_a_waiting_post();
  auto elsewhere = std::async(std::launch::async, [] { return run(one()); });
  // A bound for a hang only: a loop that ends at all ends long before it.
  const bool ended = elsewhere.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  gated.open();
  cancelling.join();
  EXPECT_TRUE(ended);
  EXPECT_THROW(slow.get(), CancelledError);
  if (ended) EXPECT_EQ(elsewhere.get(), 1);
}

// A child forked while another thread's post to one of the forking thread's loops was under way
// ends that loop: the post never ends in the child, and the loop does not wait for it.
TEST(RunCoroutineThreadsafe, ForkedChildEndsALoopAPostToItWasUnderWayIn) {
  LoopThread loop;
  auto gated = std::make_unique<GatedLoop>(loop.loop());
  auto slow = run_coroutine_threadsafe(value_after(60'000, 1), *gated);
  gated->shut();
  std::thread cancelling([&slow] { slow.cancel(); });
  gated->wait_for_a_waiting_post();
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);  // a bound for a hang only
    gated.reset();
    ::_exit(0);
  }
  gated->open();
  cancelling.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_THROW(slow.get(), CancelledError);
}

}  // namespace
}  // namespace korvel::async
