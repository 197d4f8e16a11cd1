#include "korvel/async/handle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "async_test_support.hpp"
#include "support/ended_loop.hpp"

namespace korvel::async {
namespace {

using test::fail_after;
using test::FailureCapture;
using test::run_virtual;
using test::set_after;
using test::Trace;
using test::value_after;
using test::work_with_cleanup;
Task<void> log_after(Trace* trace, double ms, std::string event) {
  co_await sleep(ms);
  trace->add(event);
}

Task<void> interleave(Trace* trace) {
  auto slow = spawn(log_after(trace, 30, "slow"));
  auto fast = spawn(log_after(trace, 10, "fast"));
  co_await slow;
  co_await fast;
}

TEST(TaskHandle, SpawnedTasksRunConcurrently) {
  Trace trace;
  run_virtual(interleave(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"fast@10", "slow@30"}));
}

Task<std::unique_ptr<int>> boxed(int value) {
  co_await yield_now();
  co_return std::make_unique<int>(value);
}

Task<void> await_values() {
  auto text = spawn(value_after(1, 3));
  auto copy = text;
  const int first = co_await text;
  const int again = co_await copy;  // an lvalue handle copies: awaitable again
  EXPECT_EQ(first, 3);
  EXPECT_EQ(again, 3);
  auto box = spawn(boxed(4));
  std::unique_ptr<int> moved = co_await std::move(box);
  EXPECT_EQ(*moved, 4);
}

TEST(TaskHandle, LvalueHandlesCopyTheValueAndRvaluesMoveIt) { run_virtual(await_values()); }

Task<std::string> text_after(double ms, std::string text) {
  co_await sleep(ms);
  co_return text;
}

Task<void> await_shared_results() {
  auto shared = spawn(text_after(1, "shared"));
  EXPECT_EQ(co_await shield(shared), "shared");
  auto copy = shared;
  EXPECT_EQ(co_await std::move(copy), "shared");  // another handle still refers to the task
  EXPECT_EQ(co_await shared, "shared");

  auto box = spawn(boxed(5));
  auto other = box;
  EXPECT_EQ(*co_await other, 5);
  EXPECT_THROW(co_await box, RuntimeError);  // a move-only value goes to the first await only
}

TEST(TaskHandle, AwaitingThroughShieldOrAnotherHandleLeavesTheValueForEveryHandle) {
  run_virtual(await_shared_results());
}
Task<void> sleep_forever() { co_await sleep(1e9); }

Task<void> leave_failures_behind(bool* dropped_task_finished) {
  spawn(fail_after(10, "nobody awaited this"));
  spawn(set_after(5, dropped_task_finished));
  auto observed = spawn(fail_after(10, "observed"));
  spawn(sleep_forever()).cancel();
  co_await sleep(20);
  EXPECT_THROW(co_await observed, ValueError);
}

TEST(TaskHandle, DroppedTaskKeepsRunningAndItsFailureIsReportedOnce) {
  FailureCapture capture;
  bool dropped_task_finished = false;
  run_virtual(leave_failures_behind(&dropped_task_finished));
  EXPECT_TRUE(dropped_task_finished);
  ASSERT_EQ(capture.failures.size(), 1U);
  EXPECT_EQ(host::class_name_of(capture.failures[0]), "ValueError");
  EXPECT_EQ(test::message_of(capture.failures[0]), "nobody awaited this");
}

Task<void> drop_failed_handle_late(FailureCapture* capture) {
  auto task = spawn(fail_after(1, "late"));
  co_await sleep(5);
  EXPECT_TRUE(task.done());
  EXPECT_TRUE(capture->failures.empty());  // someone may still await it
  task = TaskHandle<int>();
  EXPECT_EQ(capture->failures.size(), 1U);
}

TEST(TaskHandle, FailureIsReportedWhenTheLastHandleGoesUnobserved) {
  FailureCapture capture;
  run_virtual(drop_failed_handle_late(&capture));
  EXPECT_EQ(capture.failures.size(), 1U);
}

Task<void> drop_the_last_handle_on_a_worker(std::thread::id* reported_on) {
  auto previous = set_unobserved_failure_hook(
      [reported_on](std::exception_ptr) { *reported_on = std::this_thread::get_id(); });
  auto failing = spawn(fail_after(1, "nobody awaited this"));
  co_await sleep(5);
  co_await to_thread([handle = std::move(failing)]() mutable { handle = TaskHandle<int>(); });
  co_await yield_now();
  set_unobserved_failure_hook(std::move(previous));
}

TEST(TaskHandle, LastHandleDroppedOnAWorkerFreesTheTaskOnTheLoopThread) {
  std::thread::id reported_on;
  run_virtual(drop_the_last_handle_on_a_worker(&reported_on));
  EXPECT_EQ(reported_on, std::this_thread::get_id());
}

Task<void> hand_to_a_slow_worker(TaskHandle<int> handle) {
  co_await to_thread([handle = std::move(handle)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handle = TaskHandle<int>();  // while the loop shuts down: it never runs what this posts
  });
}

Task<void> leave_the_last_handle_with_a_worker() {
  auto failing = spawn(fail_after(1, "nobody awaited this"));
  co_await sleep(5);
  spawn(hand_to_a_slow_worker(std::move(failing)));
  co_await yield_now();  // the job is on its way; the loop shuts down now
}

TEST(TaskHandle, LastHandleDroppedOnAWorkerDuringShutdownIsStillFreed) {
  FailureCapture capture;
  run_virtual(leave_the_last_handle_with_a_worker());
  ASSERT_EQ(capture.failures.size(), 1U);
  EXPECT_EQ(test::message_of(capture.failures[0]), "nobody awaited this");
}

Task<void> await_own_end(TaskHandle<void>* self) { co_await *self; }

Task<void> misuse_handles() {
  TaskHandle<void> handle;
  EXPECT_THROW(handle.cancel(), RuntimeError);
  EXPECT_THROW(co_await handle, RuntimeError);
  handle = spawn(await_own_end(&handle));
  EXPECT_THROW(co_await handle, RuntimeError);
}

TEST(TaskHandle, AwaitingItselfOrAnEmptyHandleRaises) { run_virtual(misuse_handles()); }

// What a host keeps past its loop: handles of a task that ended by itself, of one that failed
// unobserved, of one the loop's shutdown cancelled, and of a timer still pending at the end whose
// callback holds the only handle of another task.
struct KeptPastTheLoop {
  TaskHandle<int> ended;
  TaskHandle<int> failed;
  TaskHandle<void> cancelled_at_shutdown;
  TimerHandle pending_timer;
};

Task<void> keep_past_the_loop(KeptPastTheLoop* kept) {
  kept->ended = spawn(value_after(1, 7));
  kept->failed = spawn(fail_after(1, "nobody awaited this"));
  kept->cancelled_at_shutdown = spawn(sleep(1e9));
  kept->pending_timer = current_loop().call_later(1e9, [held = spawn(value_after(1, 8))] {});
  co_await sleep(5);
}

// Dropped where the loop ran, or on a thread of the host's after the loop's own has gone.
TEST(TaskHandle, HandlesKeptPastTheirLoopTouchNothingOfIt) {
  for (bool on_another_thread : {false, true}) {
    SCOPED_TRACE(on_another_thread ? "on another thread" : "on the loop's thread");
    FailureCapture capture;
    test_support::EndedLoop loop({.virtual_time = true});
    std::optional<KeptPastTheLoop> kept(std::in_place);
    loop.run(keep_past_the_loop(&*kept));
    auto drop = [&kept] {
      EXPECT_FALSE(kept->ended.cancel());
      EXPECT_FALSE(kept->failed.cancel());
      EXPECT_FALSE(kept->cancelled_at_shutdown.cancel());
      EXPECT_TRUE(kept->cancelled_at_shutdown.cancelled());
      kept->pending_timer.cancel();
      EXPECT_TRUE(kept->pending_timer.cancelled());
      kept.reset();
    };
    test_support::drop_on(on_another_thread, drop);
    EXPECT_EQ(loop.bytes_changed(), 0U);
    ASSERT_EQ(capture.failures.size(), 1U);  // reported as the last handle goes
    EXPECT_EQ(test::message_of(capture.failures[0]), "nobody awaited this");
  }
}

Task<int> leave_a_task_running(Trace* trace) {
  spawn(work_with_cleanup(trace, 1000, 0));
  co_await sleep(10);
  co_return 42;
}

TEST(Run, CancelsLeftoverTasksAndAwaitsTheirCleanup) {
  Trace trace;
  EXPECT_EQ(run_virtual(leave_a_task_running(&trace)), 42);
  EXPECT_EQ(trace.events, (std::vector<std::string>{"work cancelled@10", "work cleaned up@15"}));
}

Task<void> end_cancelled() {
  co_await sleep(1);
  throw CancelledError();
}

Task<void> nested_run() {
  EXPECT_THROW(run(value_after(1, 1)), RuntimeError);
  co_return;
}

TEST(Run, PropagatesMainsOutcomeAndRefusesToNest) {
  EXPECT_THROW(run_virtual(fail_after(1, "main")), ValueError);
  EXPECT_THROW(run_virtual(end_cancelled()), CancelledError);
  run_virtual(nested_run());
  EXPECT_THROW(spawn(value_after(1, 1)), RuntimeError);  // no running loop
}

Task<int> shielded_caller(TaskHandle<int> work) { co_return co_await shield(work); }

Task<void> cancel_shielded_caller(Trace* trace) {
  auto work = spawn(value_after(50, 5));
  auto caller = spawn(shielded_caller(work));
  co_await sleep(10);
  caller.cancel();
  EXPECT_THROW(co_await caller, CancelledError);
  trace->add("caller cancelled");
  const int work_value = co_await work;
  EXPECT_EQ(work_value, 5);
  trace->add("work done");
  const int shielded = co_await shield(value_after(1, 6));
  EXPECT_EQ(shielded, 6);
}

TEST(Shield, ShieldedWorkOutlivesTheCancelledCaller) {
  Trace trace;
  run_virtual(cancel_shielded_caller(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"caller cancelled@10", "work done@50"}));
}

// Cancelled, its cleanup shields a save that sets `saved` 5 ms later.
Task<void> saving_when_cancelled(bool* saved) {
  try {
    co_await sleep(1000);
  } catch (const CancelledError&) {
  }
  co_await shield(set_after(5, saved));
}

// Cancels the saver and returns once its cleanup has begun the save: the loop's shutdown then
// cancels the saver a second time, in the middle of its cleanup.
Task<void> cancel_saver_and_return(bool* saved) {
  auto saver = spawn(saving_when_cancelled(saved));
  co_await sleep(1);
  saver.cancel();
  co_await yield_now();
}

TEST(Shield, WorkShieldedBeforeTheLoopShutsDownRunsToItsEnd) {
  bool saved = false;
  run_virtual(cancel_saver_and_return(&saved));
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace korvel::async
