#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/planning/planning.hpp"
#include "korvel/runtime/planning/query/rules.hpp"

namespace korvel::runtime::planning::query {
namespace {

using Texts = std::vector<std::string>;

QueryPlan plan_of(const std::string& query, Value context = nullptr) {
  RuleQueryPlanner planner;
  return async::run(planner.plan(query, std::move(context)));
}

// Both rule planners read queries through the same rules: each case runs through the RAG
// planner and the knowledge planner, so the two cannot drift apart.
TEST(RuleQueryPlannerTest, EntitiesConceptsAndRewriteAgreeWithTheKnowledgePlanner) {
  struct Case {
    std::string query;
    Value acronyms;  // null: no "acronym_map" entry
    Texts entities;
    Texts concepts;
    std::string rewritten;
  };
  const Value llm{{"LLM", "large language model"}};
  const std::vector<Case> cases{
      {"", nullptr, {}, {}, ""},
      {"Tell me about New York and NASA in 2023-05",
       nullptr,
       {"New York", "NASA", "2023-05"},
       {"tell", "me", "about", "new", "york", "and", "nasa", "in", "2023", "05"},
       "Tell me about New York and NASA in 2023-05"},
      {"Größe der Stadt München",
       nullptr,
       {},
       {"größe", "der", "stadt", "münchen"},
       "Größe der Stadt München"},
      {"Paris or New YORK", nullptr, {"YORK"}, {"paris", "or", "new", "york"}, "Paris or New YORK"},
      {"APIs, NASAs and NASA or NASA",
       nullptr,
       {"NASA"},
       {"apis", "nasas", "and", "nasa", "or", "nasa"},
       "APIs, NASAs and NASA or NASA"},
      {"2024-01-15 2024-1-15 12345",
       nullptr,
       {"2024-01-15", "2024"},
       {"2024", "01", "15", "2024", "1", "15", "12345"},
       "2024-01-15 2024-1-15 12345"},
      {"what is llm?", llm, {}, {"what", "is", "llm"}, "what is LLM (large language model)?"},
      {"LLM or llm, not LLMs",
       llm,
       {"LLM"},
       {"llm", "or", "llm", "not", "llms"},
       "LLM (large language model) or LLM (large language model), not LLMs"},
      {"UXS and U.S. law",
       Value{{"U.S", "x"}, {"U.S.", "y"}},
       {"UXS"},
       {"uxs", "and", "u", "s", "law"},
       "UXS and U.S (x). law"},
      {" hello ", Value::object(), {}, {"hello"}, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Value context =
        c.acronyms.is_null() ? Value(nullptr) : Value{{"acronym_map", c.acronyms}};
    const QueryPlan plan = plan_of(c.query, context);
    EXPECT_EQ(plan.original, c.query);
    EXPECT_EQ(plan.entities, c.entities);
    EXPECT_EQ(plan.concepts, c.concepts);
    EXPECT_EQ(plan.rewritten, c.rewritten);
    EXPECT_EQ(plan.intent, IntentType::SEARCH);
    EXPECT_TRUE(plan.sub_queries.empty());
    EXPECT_EQ(plan.confidence, 1.0);
    EXPECT_EQ(plan.metadata, (Value{{"planner", "rule"}}));

    const knowledge::planning::KnowledgePlan known =
        knowledge::planning::rule_plan(c.query, context);
    EXPECT_EQ(known.entities, plan.entities);
    EXPECT_EQ(known.concepts, plan.concepts);
    EXPECT_EQ(known.rewritten_query, plan.rewritten);
  }
}

TEST(RuleQueryPlannerTest, IntentComesFromTheContextWhenSet) {
  struct Case {
    Value intent;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"compare", "compare"},
      {"translate", "translate"},
      {"", "search"},
      {nullptr, "search"},
      {false, "search"},
      {0, "search"},
      {Value::array(), "search"},
      {Value::object(), "search"},
      {5, "5"},
      {Value::array({"a", "é"}), R"(["a", "\u00e9"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intent.dump());
    EXPECT_EQ(plan_of("q", Value{{"intent", c.intent}}).intent, c.expected);
  }
  EXPECT_EQ(plan_of("q", Value::object()).intent, "search");
}

TEST(RuleQueryPlannerTest, ContextsThatAreNotMapsFail) {
  EXPECT_THROW(plan_of("q", Value{{"acronym_map", nullptr}}), TypeError);
  EXPECT_THROW(plan_of("q", Value{{"acronym_map", Value::array({"LLM"})}}), TypeError);
  EXPECT_THROW(plan_of("q", Value::array({"intent"})), TypeError);
  EXPECT_THROW(plan_of("bad \xff utf-8"), ValueError);
}

}  // namespace
}  // namespace korvel::runtime::planning::query
