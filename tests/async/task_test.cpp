#include "korvel/async/task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::run_virtual;
using test::set_flag;

Task<int> immediate(int value) { co_return value; }

Task<int> after_a_turn(int value) {
  co_await yield_now();
  co_return value;
}

template <Task<int> (*kLeaf)(int)>
Task<long> sum_of(int count) {
  long sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await kLeaf(i);
  co_return sum;
}

template <Task<int> (*kLeaf)(int)>
Task<long> two_levels(int outer, int inner) {
  long sum = 0;
  for (int k = 0; k < outer; ++k) sum += co_await sum_of<kLeaf>(inner);
  co_return sum;
}

TEST(Task, ThreeMillionInlineAwaitsTwoLevelsDeepKeepTheStackFlat) {
  // Without flat inline completion every await would leave a frame behind in unoptimised and
  // sanitizer builds, overflowing the stack long before the end.
  EXPECT_EQ(run(two_levels<immediate>(3000, 1000)), 3000L * (999L * 1000 / 2));
}

TEST(Task, ChildrenResumedFromTheLoopHandBackToTheirAwaiters) {
  EXPECT_EQ(run(two_levels<after_a_turn>(100, 200)), 100L * (199L * 200 / 2));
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
Task<bool> inline_awaits_let_nothing_else_run() {
  bool other_ran = false;
  auto other = spawn(set_flag(&other_ran));
  co_await sum_of<immediate>(1000);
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
