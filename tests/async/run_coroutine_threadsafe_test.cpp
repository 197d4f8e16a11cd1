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
#include "support/gated_loop.hpp"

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

using test_support::GatedLoop;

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
