#include "korvel/memory/planner.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::memory {
namespace {

TEST(MemoryRulePlanner, DefaultsWithoutContext) {
  MemoryRulePlanner planner(true);
  const MemoryPlan expected{.query = " Who is Ada Lovelace? ", .fetch_k = 40};
  EXPECT_EQ(async::run(planner.plan(" Who is Ada Lovelace? ", Value())), expected);
  EXPECT_EQ(planner.plan_now(" Who is Ada Lovelace? ", Value::object()), expected);
  EXPECT_EQ(expected.types.size(), 12u);
  EXPECT_THROW(planner.plan_now("q", Value::array()), TypeError);
}

TEST(MemoryRulePlanner, ContextKeys) {
  const MemoryRulePlanner planner;
  struct Case {
    Value context;
    std::optional<std::int64_t> top_k, fetch_k;
  };
  for (const Case& c :
       {Case{{{"top_k", 3}}, 3, 20}, Case{{{"top_k", 8}}, 8, 32}, Case{{{"top_k", 0}}, 0, 20},
        Case{{{"top_k", nullptr}}, {}, {}}, Case{{{"top_k", 8}, {"fetch_k", 5}}, 8, 5}}) {
    SCOPED_TRACE(c.context.dump());
    const MemoryPlan plan = planner.plan_now("q", c.context);
    EXPECT_EQ(plan.top_k, c.top_k);
    EXPECT_EQ(plan.fetch_k, c.fetch_k);
  }
  for (const Value& bad :
       {Value{{"top_k", "3"}}, Value{{"top_k", 2.5}, {"fetch_k", 5}}, Value{{"intent", "SEARCH"}},
        Value{{"types", {"fact", 3}}}, Value{{"budget", nullptr}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_ANY_THROW(planner.plan_now("q", bad));
  }

  for (auto [value, expected] : {std::pair{Value("semantic"), StrategyType::SEMANTIC},
                                 {Value("rrf"), StrategyType::RRF},
                                 {Value("SEMANTIC"), StrategyType::KEYWORD},
                                 {Value("other"), StrategyType::KEYWORD},
                                 {Value(3), StrategyType::KEYWORD},
                                 {Value(), StrategyType::KEYWORD}}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(planner.plan_now("q", {{"strategy", value}}).strategy, expected);
  }

  const Value context{
      {"customer_name", "acme"}, {"customer_id", "acme"},      {"tenant", "t1"},
      {"intent", "compare"},     {"types", {"fact", "event"}}, {"budget", 500},
      {"min_score", 0.25},       {"graph_depth", 2},           {"after", "2024-01-01"},
      {"within_days", 7}};
  const Value before = context;
  const MemoryPlan plan = planner.plan_now("q", context);
  EXPECT_EQ(context, before);
  EXPECT_EQ(plan.entities, std::vector<std::string>{"acme"});
  EXPECT_EQ(plan.filters, (Value{{"customer_id", "acme"}, {"tenant", "t1"}}));
  EXPECT_EQ(plan.intent, IntentType::COMPARE);
  EXPECT_EQ(plan.types, (std::vector{MemoryType::FACT, MemoryType::EVENT}));
  EXPECT_EQ(plan.budget, 500);
  EXPECT_EQ(plan.min_score, 0.25);
  EXPECT_EQ(plan.graph_depth, 2);
  EXPECT_EQ(plan.temporal, (TemporalConstraint{.after = "2024-01-01", .within_days = 7}));
  EXPECT_TRUE(plan.concepts.empty());

  const MemoryPlan sparse = planner.plan_now(
      "q", {{"tenant", "t1"}, {"customer_id", nullptr}, {"intent", ""}, {"types", Value::array()}});
  EXPECT_TRUE(sparse.entities.empty());
  EXPECT_EQ(sparse.filters, (Value{{"customer_id", nullptr}, {"tenant", "t1"}}));
  EXPECT_EQ(sparse.intent, IntentType::SEARCH);
  EXPECT_EQ(sparse.types.size(), 12u);
}

TEST(BoundedTopK, Table) {
  struct Case {
    Value model, ceiling;
    std::optional<std::int64_t> expected;
  };
  for (const Case& c : {Case{25, nullptr, 25}, Case{"25", nullptr, {}}, Case{nullptr, nullptr, {}},
                        Case{25, 10, 10}, Case{5, 10, 5}, Case{nullptr, 10, 10}, Case{7, 0, 0},
                        Case{7, 0.0, 0}, Case{7, false, 7}, Case{nullptr, false, 10},
                        Case{nullptr, -3, 10}, Case{2.5, 10, 10}, Case{true, 10, 10}}) {
    SCOPED_TRACE(c.model.dump() + " " + c.ceiling.dump());
    EXPECT_EQ(bounded_top_k(c.model, c.ceiling), c.expected);
  }
}

}  // namespace
}  // namespace korvel::memory
