#include "korvel/async/gather.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async_test_support.hpp"

namespace korvel::async {
namespace {

using test::fail_after;
using test::run_virtual;
using test::Trace;
using test::value_after;
using test::work_with_cleanup;
Task<void> nothing_after(double ms) { co_await sleep(ms); }
Task<void> gather_in_order() {
  auto [first, nothing, second] =
      co_await gather(value_after(30, 1), nothing_after(10), value_after(20, 2));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(nothing, std::monostate());
  EXPECT_EQ(current_loop().time(), 30);  // concurrently: the longest, not the sum

  std::vector<Task<int>> tasks;
  tasks.push_back(value_after(30, 1));
  tasks.push_back(value_after(10, 2));
  tasks.push_back(value_after(20, 3));
  std::vector<int> values = co_await gather(std::move(tasks));
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(current_loop().time(), 60);

  std::vector<int> none = co_await gather(std::vector<Task<int>>());
  EXPECT_TRUE(none.empty());
}

TEST(Gather, ReturnsResultsInInputOrderWhileRunningConcurrently) { run_virtual(gather_in_order()); }

Task<void> gather_with_failures(Trace* trace) {
  try {
    co_await gather(fail_after(10, "first"), fail_after(20, "second"),
                    work_with_cleanup(trace, 100, 0));
  } catch (const ValueError& e) {
    trace->add(std::string("raised ") + e.what());
  }
}

TEST(Gather, FirstFailureCancelsTheOthersAwaitsThemAndIsRethrown) {
  Trace trace;
  run_virtual(gather_with_failures(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"work cancelled@10", "work cleaned up@15",
                                                    "raised first@15"}));
}

Task<void> gather_two(Trace* trace) {
  co_await gather(work_with_cleanup(trace, 100, 1), work_with_cleanup(trace, 200, 2));
}

Task<void> cancel_gatherer(Trace* trace) {
  auto gatherer = spawn(gather_two(trace));
  co_await sleep(10);
  gatherer.cancel();
  EXPECT_THROW(co_await gatherer, CancelledError);
  trace->add("gather cancelled");
}

TEST(Gather, CancellingTheCallerCancelsEveryTask) {
  Trace trace;
  run_virtual(cancel_gatherer(&trace));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"work cancelled@10", "work cancelled@10",
                                                    "work cleaned up@15", "work cleaned up@15",
                                                    "gather cancelled@15"}));
}

Task<void> cancelled_after(double ms) {
  co_await sleep(ms);
  throw CancelledError();
}

Task<void> settle_everything() {
  std::vector<Task<int>> tasks;
  tasks.push_back(value_after(10, 1));
  tasks.push_back(fail_after(5, "bad"));
  tasks.push_back(value_after(20, 3));
  auto outcomes = co_await gather_settled(std::move(tasks));
  EXPECT_EQ(current_loop().time(), 20);  // the failure cancelled nothing
  EXPECT_EQ(outcomes.size(), 3U);
  if (outcomes.size() != 3U) co_return;
  EXPECT_EQ(std::get<0>(outcomes[0]), 1);
  EXPECT_EQ(test::message_of(std::get<1>(outcomes[1])), "bad");
  EXPECT_EQ(std::get<0>(outcomes[2]), 3);

  auto [nothing, cancelled] = co_await gather_settled(nothing_after(1), cancelled_after(2));
  EXPECT_EQ(nothing.index(), 0U);
  EXPECT_EQ(host::class_name_of(std::get<1>(cancelled)), "CancelledError");
}

TEST(GatherSettled, ReturnsEveryOutcomeAndCancelsNothing) { run_virtual(settle_everything()); }

}  // namespace
}  // namespace korvel::async
