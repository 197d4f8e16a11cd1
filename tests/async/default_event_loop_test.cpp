#include "korvel/async/default_event_loop.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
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

Task<void> shut_down_from_inside(DefaultEventLoop* loop) {
  EXPECT_EQ(&current_loop(), loop);
  EXPECT_THROW(loop->shutdown(), RuntimeError);
  co_return;
}

TEST(DefaultEventLoop, CurrentLoopExistsOnlyWhileALoopRuns) {
  EXPECT_THROW(current_loop(), RuntimeError);
  DefaultEventLoop loop({.virtual_time = true});
  EXPECT_THROW(current_loop(), RuntimeError);
  EXPECT_EQ(loop.run_until_complete(sleep_in_real_time()), 2.0);
  loop.run_until_complete(shut_down_from_inside(&loop));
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

// Yields, sleeps, or sleeps under a long time-out whose cancelled timer must not pile up.
Task<void> short_task(int index, int* finished) {
  switch (index % 3) {
    case 0:
      co_await yield_now();
      break;
    case 1:
      co_await sleep(index % 7);
      break;
    default:
      co_await wait_for(sleep(1), 60'000);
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
  // A long-lived timer keeps the cancelled time-outs from reaching the top of the timer heap,
  // where they would be dropped anyway.
  auto background = spawn(sleep(30'000));
  co_await run_short_tasks(10'000);  // warm-up: caches and queues reach their working size
  const std::size_t before = allocated_bytes();
  co_await run_short_tasks(100'000);
  const std::size_t after = allocated_bytes();
  background.cancel();
  co_return after > before ? after - before : 0;
}

TEST(DefaultEventLoop, RunsAHundredThousandShortTasksWithoutGrowingMemory) {
  EXPECT_LT(run_virtual(measure_growth()), 64U * 1024);
}

// Services record their life in a shared log.
struct ServiceLog {
  std::vector<std::string> events;
};
ServiceLog* service_log = nullptr;

struct LoopAwareService {
  explicit LoopAwareService(EventLoop& loop) : loop(&loop) {
    service_log->events.push_back("loop-aware created");
  }
  ~LoopAwareService() {
    // Destroyed with the loop still current, so it can undo what it set up on it.
    const bool current = internal::running_loop() == loop;
    service_log->events.push_back(current ? "loop-aware destroyed on its loop"
                                          : "loop-aware destroyed elsewhere");
  }
  EventLoop* loop;
};

struct PlainService {
  PlainService() { service_log->events.push_back("plain created"); }
  ~PlainService() { service_log->events.push_back("plain destroyed"); }
  int uses = 0;
};

Task<void> use_services() {
  EventLoop& loop = current_loop();
  ++loop.service<PlainService>().uses;
  EXPECT_EQ(loop.service<LoopAwareService>().loop, &loop);
  ++loop.service<PlainService>().uses;
  EXPECT_EQ(loop.service<PlainService>().uses, 2);  // one per loop
  co_return;
}

TEST(DefaultEventLoop, ServicesAreCreatedOnFirstUseAndDestroyedByShutdownNewestFirst) {
  ServiceLog log;
  service_log = &log;
  {
    DefaultEventLoop loop({.virtual_time = true});
    loop.run_until_complete(use_services());
    log.events.push_back("shutdown");
    loop.shutdown();
    log.events.push_back("loop destroyed");
  }
  service_log = nullptr;
  EXPECT_EQ(log.events, (std::vector<std::string>{"plain created", "loop-aware created", "shutdown",
                                                  "loop-aware destroyed on its loop",
                                                  "plain destroyed", "loop destroyed"}));
}

double thread_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Task<void> wait_with_a_far_deadline(double ms) {
  Event woken;
  std::thread waker([&loop = current_loop(), &woken] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    loop.call_soon_threadsafe([&woken] { woken.set(); });
  });
  co_await wait_for(woken.wait(), ms);
  waker.join();
}

// A deadline too far away for the kernel's time-out must still let the idle loop sleep rather
// than spin.
TEST(DefaultEventLoop, IdleLoopSleepsWhenItsOnlyDeadlineIsVeryFarAway) {
  for (double ms : {1e13, DBL_MAX}) {
    SCOPED_TRACE(ms);
    const double cpu_before = thread_cpu_ms();
    const auto started = std::chrono::steady_clock::now();
    run(wait_with_a_far_deadline(ms));
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_GE(wall_ms, 150);
    EXPECT_LT(thread_cpu_ms() - cpu_before, wall_ms / 4);
  }
}

Task<int> one() { co_return 1; }

// A host forks (no exec) while its other threads make and end loops: every child makes, runs and
// ends a loop of its own. Each fork lands somewhere in the others' loops' lives.
TEST(DefaultEventLoop, ForkedChildRunsALoopWhileOtherThreadsMakeAndEndTheirs) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> making;
  for (int thread = 0; thread < 4; ++thread) {
    making.emplace_back([&stop] {
      while (!stop.load()) {
        DefaultEventLoop loop;
        loop.run_until_complete(one());
      }
    });
  }
  int ended = 0;
  for (; ended < 200; ++ended) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(60);  // a bound for a hang only
      DefaultEventLoop loop;
      ::_exit(loop.run_until_complete(one()) == 1 ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      break;
    }
  }
  stop = true;
  for (auto& thread : making) thread.join();
  EXPECT_EQ(ended, 200);
}

}  // namespace
}  // namespace korvel::async
