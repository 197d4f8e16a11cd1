#include "korvel/async/task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;

Task<int> immediate(int value) { co_return value; }

Task<long> sum_of_immediates(int count) {
  long sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await immediate(i);
  co_return sum;
}

Task<long> two_levels_of_immediates(int outer, int inner) {
  long sum = 0;
  for (int k = 0; k < outer; ++k) sum += co_await sum_of_immediates(inner);
  co_return sum;
}

TEST(Task, ThreeMillionInlineAwaitsTwoLevelsDeepKeepTheStackFlat) {
  // Without flat inline completion every await would leave a frame behind in unoptimised and
  // sanitizer builds, overflowing the stack long before the end.
  EXPECT_EQ(run(two_levels_of_immediates(3000, 1000)), 3000L * (999L * 1000 / 2));
}

Task<int> yielding_leaf() {
  co_await yield_now();
  co_return 1;
}

Task<int> sum_of_yielding(int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await yielding_leaf();
  co_return sum;
}

Task<int> two_levels_of_yielding(int outer, int inner) {
  int sum = 0;
  for (int k = 0; k < outer; ++k) sum += co_await sum_of_yielding(inner);
  co_return sum;
}

TEST(Task, ChildrenResumedFromTheLoopHandBackToTheirAwaiters) {
  EXPECT_EQ(run(two_levels_of_yielding(100, 200)), 20000);
}

Task<void> fail_with(std::string message) {
  throw ValueError(message);
  co_return;
}

Task<std::string> describe_child_failure() {
  try {
    co_await fail_with("boom");
  } catch (const ValueError& e) {
    co_return std::string("caught ") + e.what();
  }
  co_return "not caught";
}

Task<std::unique_ptr<int>> boxed(int value) { co_return std::make_unique<int>(value); }

Task<int> unbox() {
  std::unique_ptr<int> box = co_await boxed(5);
  co_return *box;
}

TEST(Task, ValueAndExceptionPropagateToTheAwaiter) {
  EXPECT_EQ(run(describe_child_failure()), "caught boom");
  EXPECT_EQ(run(unbox()), 5);
  EXPECT_THROW(run(fail_with("top")), ValueError);
}

Task<void> count_step(int* steps) {
  ++*steps;
  co_return;
}

Task<int> create_then_await(int* steps) {
  Task<void> created = count_step(steps);
  const int before = *steps;
  co_await created;
  { Task<void> dropped = count_step(steps); }
  co_return before;
}

TEST(Task, RunsOnlyWhenAwaited) {
  int steps = 0;
  EXPECT_EQ(run(create_then_await(&steps)), 0);
  EXPECT_EQ(steps, 1);
}

Task<void> set_flag(bool* flag) {
  *flag = true;
  co_return;
}

Task<bool> inline_awaits_let_nothing_else_run() {
  bool other_ran = false;
  auto other = spawn(set_flag(&other_ran));
  co_await sum_of_immediates(1000);
  const bool ran_during_inline_awaits = other_ran;
  co_await yield_now();
  EXPECT_TRUE(other_ran);
  co_return ran_during_inline_awaits;
}

TEST(Task, InlineAwaitLetsNoOtherTaskRun) {
  EXPECT_FALSE(run_virtual(inline_awaits_let_nothing_else_run()));
}

Task<void> reuse_tasks() {
  Task<int> task = immediate(1);
  const int value = co_await task;
  EXPECT_EQ(value, 1);
  EXPECT_THROW(co_await task, RuntimeError);
  Task<int> empty;
  EXPECT_THROW(co_await empty, RuntimeError);
  EXPECT_THROW(spawn(std::move(task)), RuntimeError);
}

TEST(Task, AwaitingTwiceOrAnEmptyTaskRaises) { run_virtual(reuse_tasks()); }

}  // namespace
}  // namespace korvel::async
