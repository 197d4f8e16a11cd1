#include "korvel/async/to_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "async_test_support.hpp"
#include "support/ends_in_child.hpp"
#include "support/no_thread_to_give.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::set_after;

Task<void> round_trips() {
  const auto loop_thread = std::this_thread::get_id();
  auto worker_thread = co_await to_thread([] { return std::this_thread::get_id(); });
  EXPECT_NE(worker_thread, loop_thread);
  EXPECT_EQ(std::this_thread::get_id(), loop_thread);  // resumed on the loop
  EXPECT_THROW(co_await to_thread([]() -> int { throw ValueError("on the worker"); }), ValueError);
  bool ran = false;
  co_await to_thread([&ran] { ran = true; });
  EXPECT_TRUE(ran);
  // Loop-only facilities are not there on a worker.
  const bool no_loop_on_worker = co_await to_thread([] {
    try {
      current_loop();
      return false;
    } catch (const RuntimeError&) {
      return true;
    }
  });
  EXPECT_TRUE(no_loop_on_worker);
}

TEST(ToThread, RunsOnAWorkerAndResumesWithTheValueOrException) { run(round_trips()); }

Task<void> carry_context(ContextVar<std::string>* var) {
  var->set("task value");
  std::string seen = co_await to_thread([var] {
    std::string value = var->get();
    var->set("worker value");  // stays on the worker
    return value;
  });
  EXPECT_EQ(seen, "task value");
  EXPECT_EQ(var->get(), "task value");
}

TEST(ToThread, WorkerSeesTheTasksContextVars) {
  ContextVar<std::string> var("var", "default");
  run(carry_context(&var));
}

Task<void> cancel_while_the_job_runs(std::promise<void>* open, std::atomic<bool>* finished) {
  auto call = spawn(to_thread([gate = open->get_future().share(), finished] {
    gate.wait();
    *finished = true;
    return 1;
  }));
  co_await sleep(1);
  call.cancel();
  EXPECT_THROW(co_await call, CancelledError);
  EXPECT_FALSE(*finished);  // the caller did not wait for the job
  open->set_value();        // only now may the job end
}

TEST(ToThread, CancelledCallerResumesAtOnceWhileTheJobRunsToItsEnd) {
  std::promise<void> open;
  std::atomic<bool> finished = false;
  run(cancel_while_the_job_runs(&open, &finished));
  EXPECT_TRUE(finished);  // run() waited for the worker pool before returning
}
Task<void> time_stands_still_during_a_job() {
  bool timer_fired = false;
  auto sleeper = spawn(set_after(1000, &timer_fired));
  co_await to_thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  EXPECT_EQ(current_loop().time(), 0);
  EXPECT_FALSE(timer_fired);
  co_await sleeper;
  EXPECT_EQ(current_loop().time(), 1000);
}

TEST(ToThread, VirtualTimeWaitsForJobsInFlight) { run_virtual(time_stands_still_during_a_job()); }

// A call made when the pool has no thread and none can start, then one made once threads can
// start again, a timer apart; answers what ran, and how the refused call ended.
Task<std::vector<std::string>> refused_then_later() {
  std::vector<std::string> ran;
  {
    const test_support::NoThreadToGive refused;
    try {
      co_await to_thread([&ran] { ran.emplace_back("refused"); });
      ran.emplace_back("the refused call returned");
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::resource_unavailable_try_again) ran.emplace_back(error.what());
    }
  }
  co_await sleep(10);
  co_await to_thread([&ran] { ran.emplace_back("later"); });
  co_return ran;
}

// The refused call raises and its job never runs: not when a thread starts later either, and it
// does not count as in flight, which would hold virtual time still for ever.
TEST(ToThreadDeathTest, ACallThatFindsNoThreadToStartFailsAndItsJobNeverRuns) {
  for (const bool virtual_time : {false, true}) {
    SCOPED_TRACE(virtual_time ? "virtual time" : "real time");
    test_support::expect_ends_in_child([virtual_time] {
      const auto ran = run(refused_then_later(), {.virtual_time = virtual_time});
      std::string seen;
      for (const auto& entry : ran) seen += " [" + entry + "]";
      return ran == std::vector<std::string>{"later"} ? std::string() : "ran:" + seen;
    });
  }
}

}  // namespace
}  // namespace korvel::async
