#include "korvel/runtime/budget.hpp"

#include <gtest/gtest.h>

#include "korvel/runtime/policy.hpp"

namespace korvel::runtime {
namespace {

ExecutionBudget standard() {
  return {.max_tokens = 10000, .max_cost = 1.0, .max_time_ms = 120000.0, .max_retries = 3};
}

TEST(ExecutionBudget, ALimitReachedExactlyExhaustsButStillFits) {
  ExecutionBudget budget = standard();
  EXPECT_FALSE(budget.is_exceeded());
  EXPECT_TRUE(budget.can_afford(10000, 1.0));
  EXPECT_FALSE(budget.can_afford(10001, 0.0));
  EXPECT_FALSE(budget.can_afford(0, 1.5));
  budget.consume(10000, 0.0);
  EXPECT_TRUE(budget.is_exceeded());
  EXPECT_TRUE(budget.can_afford());

  for (int limit = 0; limit < 4; ++limit) {
    SCOPED_TRACE(limit);
    ExecutionBudget zero = standard();
    if (limit == 0) zero.max_tokens = 0;
    if (limit == 1) zero.max_cost = 0;
    if (limit == 2) zero.max_time_ms = 0;
    if (limit == 3) zero.max_retries = 0;
    EXPECT_TRUE(zero.is_exceeded());
  }
  ExecutionBudget no_tokens = standard();
  no_tokens.max_tokens = 0;
  EXPECT_TRUE(no_tokens.can_afford(0));
  EXPECT_FALSE(no_tokens.can_afford(1));
}

TEST(ExecutionBudget, CountsTimeRetriesAndSnapshots) {
  ExecutionBudget budget = standard();
  budget.record_time(50.0);
  budget.record_time(50.0);
  EXPECT_EQ(budget.time_elapsed_ms, 100.0);
  std::vector<bool> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(budget.record_retry());
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(budget.retries_used, 4);

  ExecutionBudget fresh = standard();
  fresh.consume(100, 0.02);
  Value snapshot = fresh.snapshot();
  fresh.consume(-5, -0.5);
  EXPECT_EQ(fresh.tokens_used, 95);
  EXPECT_EQ(
      snapshot.dump(),
      R"({"tokens_used":100,"tokens_max":10000,"cost_incurred":0.02,)"
      R"("cost_max":1.0,"time_ms":0.0,"time_max":120000.0,"retries_used":0,"retries_max":3})");
}

TEST(RetryPolicy, DelaysFollowTheBackoffStrategyUpToTheCap) {
  struct Case {
    std::string strategy;
    double base;
    std::int64_t attempt;
    double delay;
  };
  for (const Case& c :
       {Case{"exponential", 1000, 1, 1000}, Case{"exponential", 1000, 3, 4000},
        Case{"exponential", 1000, 6, 30000}, Case{"exponential", 1000, 10, 30000},
        Case{"exponential", 1000, 0, 500}, Case{"linear", 1000, 4, 4000},
        Case{"linear", 1000, 40, 30000}, Case{"linear", 1000, 0, 0}, Case{"fixed", 1000, 7, 1000},
        Case{"Exponential", 1000, 7, 1000}, Case{"linear", 50000, 1, 30000}}) {
    SCOPED_TRACE(c.strategy + " " + std::to_string(c.attempt));
    RetryPolicy policy{.backoff_strategy = c.strategy, .base_delay_ms = c.base};
    EXPECT_EQ(policy.get_delay(c.attempt), c.delay);
  }
  RuntimePolicy defaults;
  EXPECT_EQ(defaults.budget.max_tokens_per_request, 10000);
  EXPECT_EQ(defaults.timeout.pipeline_timeout_ms, 120000.0);
  EXPECT_EQ(defaults.priority.priority_levels,
            (Value{{"high", 10}, {"normal", 100}, {"low", 200}}));
}

}  // namespace
}  // namespace korvel::runtime
