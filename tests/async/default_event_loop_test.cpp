#include "korvel/async/default_event_loop.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "async_test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace korvel::async {
namespace {

using test::run_virtual;

Task<std::vector<std::string>> schedule_callbacks() {
  EventLoop& loop = current_loop();
  std::vector<std::string> log;
  auto record = [&log, &loop](std::string name) {
    return [&log, &loop, name] { log.push_back(name + "@" + std::to_string(int(loop.time()))); };
  };
  loop.call_later(30, record("late"));
  loop.call_later(10, record("timer a"));
  loop.call_later(10, record("timer b"));
  auto cancelled = loop.call_later(20, record("cancelled"));
  cancelled.cancel();
  EXPECT_TRUE(cancelled.cancelled());
  EXPECT_EQ(cancelled.when(), 20);
  loop.call_soon(record("soon 1"));
  loop.call_soon(record("soon 2"));
  co_await sleep(100);
  EXPECT_EQ(loop.time(), 100);
  EXPECT_THROW(loop.call_later(std::nan(""), [] {}), ValueError);
  co_return log;
}

TEST(DefaultEventLoop, RunsCallbacksInOrderAndTimersAtTheirTime) {
  EXPECT_EQ(
      run_virtual(schedule_callbacks()),
      (std::vector<std::string>{"soon 1@0", "soon 2@0", "timer a@10", "timer b@10", "late@30"}));
}

Task<int> post_from_many_threads(int threads, int posts_per_thread) {
  EventLoop& loop = current_loop();
  const auto loop_thread = std::this_thread::get_id();
  const int total = threads * posts_per_thread;
  int received = 0;
  bool off_the_loop_thread = false;
  Event all_received;
  std::latch start(threads);
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < posts_per_thread; ++i) {
        loop.call_soon_threadsafe([&] {
          off_the_loop_thread = off_the_loop_thread || std::this_thread::get_id() != loop_thread;
          if (++received == total) all_received.set();
        });
      }
    });
  }
  co_await all_received.wait();
  for (auto& poster : posters) poster.join();
  EXPECT_FALSE(off_the_loop_thread);
  co_return received;
}

TEST(DefaultEventLoop, CallSoonThreadsafeFromManyThreadsAtOnce) {
  EXPECT_EQ(run(post_from_many_threads(16, 2000)), 32000);
}

Task<double> sleep_in_real_time() {
  const double start = current_loop().time();
  co_await sleep(2);
  co_return current_loop().time() - start;
}

TEST(DefaultEventLoop, RealTimeIsMonotonicMilliseconds) {
  EXPECT_GE(run(sleep_in_real_time()), 2.0);
}

Task<void> throw_from_a_callback() {
  current_loop().call_soon([] { throw ValueError("from a callback"); });
  co_await sleep(1);
}

TEST(DefaultEventLoop, FailingCallbackIsReportedAndTheLoopGoesOn) {
  test::FailureCapture capture;
  run_virtual(throw_from_a_callback());
  ASSERT_EQ(capture.failures.size(), 1U);
  EXPECT_EQ(test::message_of(capture.failures[0]), "from a callback");
}

TEST(DefaultEventLoop, CurrentLoopExistsOnlyWhileALoopRuns) {
  EXPECT_THROW(current_loop(), RuntimeError);
  DefaultEventLoop loop({.virtual_time = true});
  EXPECT_THROW(current_loop(), RuntimeError);
  EXPECT_EQ(loop.run_until_complete(sleep_in_real_time()), 2.0);
}

TEST(DefaultEventLoop, WorkerPoolIsSizedFromTheCores) {
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  EXPECT_EQ(DefaultEventLoop().worker_limit(), std::min<std::size_t>(32, cores + 4));
  EXPECT_EQ(DefaultEventLoop({.workers = 3}).worker_limit(), 3U);
}

std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

Task<void> short_task(int index, int* finished) {
  if (index % 3 == 0) {
    co_await yield_now();
  } else {
    co_await sleep(index % 7);
  }
  ++*finished;
}

// Spawns `count` short tasks (handles dropped), a thousand at a time, and waits for their end.
Task<void> run_short_tasks(int count) {
  int finished = 0;
  for (int started = 0; started < count;) {
    for (int i = 0; i < 1000; ++i) spawn(short_task(started++, &finished));
    co_await sleep(10);
  }
  EXPECT_EQ(finished, count);
}

Task<std::size_t> measure_growth() {
  co_await run_short_tasks(10'000);  // warm-up: caches and queues reach their working size
  const std::size_t before = allocated_bytes();
  co_await run_short_tasks(100'000);
  const std::size_t after = allocated_bytes();
  co_return after > before ? after - before : 0;
}

TEST(DefaultEventLoop, RunsAHundredThousandShortTasksWithoutGrowingMemory) {
  EXPECT_LT(run_virtual(measure_growth()), 64U * 1024);
}

}  // namespace
}  // namespace korvel::async
