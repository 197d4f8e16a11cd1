#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/planning/planning.hpp"
#include "korvel/runtime/knowledge/planning/retrieval.hpp"
#include "korvel/runtime/knowledge/planning/rules.hpp"
#include "korvel/runtime/knowledge/policies/retrieval.hpp"

namespace korvel::runtime::knowledge::planning {
namespace {

using Texts = std::vector<std::string>;

KnowledgePlan plan_of(const std::string& query, Value context = nullptr) {
  RuleKnowledgePlanner planner;
  return async::run(planner.plan(query, std::move(context)));
}

TEST(PlanningRulesTest, EntitiesByKindInFirstPlaceOrder) {
  struct Case {
    std::string query;
    Texts entities;
  };
  const std::vector<Case> cases{
      {"flights to New York City in 2024-05 with NASA, then NASA again",
       {"New York City", "NASA", "2024-05"}},
      {"Show Paris hotels", {"Show Paris"}},
      {"Paris", {}},
      {"New\nYork and New  York and New York", {"New\nYork", "New  York", "New York"}},
      {"APIs and U.S. rules", {}},
      {"2024 then 2024-05-17 and 20240517", {"2024", "2024-05-17"}},
      {"on 2024-5-17", {"2024"}},
      {"at 2024-05-17T09", {"2024-05"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(extract_entities(c.query), c.entities);
  }
}

TEST(PlanningRulesTest, ConceptsAreTheLowerCasedWords) {
  EXPECT_EQ(extract_concepts("What's the API's Rate-Limit?"),
            (Texts{"what", "s", "the", "api", "s", "rate", "limit"}));
  EXPECT_EQ(extract_concepts("Ünïcode Wörds ÜNÏCODE"), (Texts{"ünïcode", "wörds", "ünïcode"}));
}

TEST(PlanningRulesTest, AcronymRewriteIsLiteralCaselessAndWholeWord) {
  struct Case {
    std::string query;
    Value map;
    std::string rewritten;
  };
  const std::vector<Case> cases{
      {"API limits",
       {{"api", "Application Programming Interface"}},
       "api (Application Programming Interface) limits"},
      {"APIs", {{"api", "Application Programming Interface"}}, "APIs"},
      // Map order: the first expansion holds the second key, which is then expanded too.
      {"ML",
       {{"ML", "machine learning AI"}, {"AI", "artificial intelligence"}},
       "ML (machine learning AI (artificial intelligence))"},
      {"AI", {{"ML", "x"}, {"AI", "uses ML"}}, "AI (uses ML)"},
      // Metacharacters and backslashes in keys and expansions are text.
      {"a.b and axb", {{"a.b", "dotted"}}, "a.b (dotted) and axb"},
      {"C# code", {{"C#", "C sharp"}}, "C# code"},
      {"use k\\d now", {{"k\\d", "\\1 and \\g<0>"}}, "use k\\d (\\1 and \\g<0>) now"},
      {"v1", {{"v1", 2}}, "v1 (2)"},
      {"  padded  ", Value::object(), "padded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(rewrite_acronyms(c.query, c.map), c.rewritten);
  }
  EXPECT_THROW(rewrite_acronyms("x", Value::array({"x"})), TypeError);
}

TEST(QueryPlannerTest, DefaultsAndContextEntries) {
  const KnowledgePlan plain = plan_of("  What is X?  ");
  EXPECT_EQ(plain.original_query, "  What is X?  ");
  EXPECT_EQ(plain.rewritten_query, "What is X?");
  EXPECT_EQ(plain.intent, "search");
  EXPECT_EQ(plain.strategy, "hybrid");
  EXPECT_FALSE(plain.sources.has_value());
  EXPECT_EQ(plain.filters, Value::object());
  EXPECT_EQ(plain.top_k, 10);
  EXPECT_TRUE(plain.needs_reranking);
  EXPECT_EQ(plain.confidence, 1.0);

  const Value context{{"intent", "lookup"},   {"strategy", nullptr},
                      {"sources", {"s1"}},    {"filters", {{"lang", "en"}}},
                      {"top_k", 2.7},         {"needs_reranking", 0},
                      {"confidence", "0.25"}, {"acronym_map", {{"X", "ex"}}}};
  const Value before = context;
  const KnowledgePlan planned = plan_of("What is X?", context);
  EXPECT_EQ(context, before);
  EXPECT_EQ(planned.intent, "lookup");
  EXPECT_FALSE(planned.strategy.has_value());  // a present null stays null
  EXPECT_EQ(planned.sources, (Texts{"s1"}));
  EXPECT_EQ(planned.filters, (Value{{"lang", "en"}}));
  EXPECT_EQ(planned.top_k, 2);
  EXPECT_FALSE(planned.needs_reranking);
  EXPECT_EQ(planned.confidence, 0.25);
  EXPECT_EQ(planned.rewritten_query, "What is X (ex)?");
  EXPECT_EQ(planned.concepts, (Texts{"what", "is", "x"}));  // from the query as passed
}

TEST(QueryPlannerTest, IntentTruthinessAndTypedEntriesThatDoNotConvert) {
  for (const Value& empty : {Value(nullptr), Value(""), Value(false), Value(0)}) {
    SCOPED_TRACE(empty.dump());
    EXPECT_EQ(plan_of("q", {{"intent", empty}}).intent, "search");
  }
  EXPECT_EQ(plan_of("q", {{"intent", "compare"}}).intent, "compare");
  for (const char* key : {"top_k", "confidence", "strategy", "sources", "intent"}) {
    SCOPED_TRACE(key);
    try {
      plan_of("q", {{key, Value::array({1})}});
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

RetrievalExecutionPlan retrieval_plan_of(const KnowledgePlan& plan, const Texts& available,
                                         Value policy = nullptr) {
  RuleBasedRetrievalPlanner planner;
  return async::run(planner.plan(plan, available, std::move(policy)));
}

struct Leg {
  std::string strategy;
  std::int64_t priority;
  double timeout_ms;
  bool fallback;
};

void expect_legs(const RetrievalExecutionPlan& plan, const std::vector<Leg>& legs) {
  ASSERT_EQ(plan.strategies.size(), legs.size());
  for (std::size_t i = 0; i < legs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.strategies[i].strategy, legs[i].strategy);
    EXPECT_EQ(plan.strategies[i].priority, legs[i].priority);
    EXPECT_EQ(plan.strategies[i].timeout_ms, legs[i].timeout_ms);
    EXPECT_EQ(plan.strategies[i].fallback, legs[i].fallback);
    EXPECT_EQ(plan.strategies[i].config, Value::object());
  }
}

TEST(RetrievalPlannerTest, LegsAndTimeOutsPerIntent) {
  struct Case {
    std::string intent;
    Texts available;
    std::vector<Leg> legs;
    std::string fusion;
    bool normalize;
    double total_ms;
  };
  const Texts all{"semantic", "keyword", "hybrid"};
  const std::vector<Case> cases{
      {"compare",
       all,
       {{"keyword", 0, 5000, false}, {"semantic", 1, 8000, true}},
       "rrf",
       true,
       18000},
      {"search", {"keyword", "hybrid"}, {{"keyword", 1, 5000, true}}, "none", false, 10000},
      {"summarize", {"keyword"}, {{"keyword", 0, 10000, true}}, "none", false, 15000},
      {"verify", {"semantic", "hybrid"}, {{"hybrid", 0, 12000, true}}, "none", false, 17000},
      {"Search", {"semantic", "hybrid"}, {{"hybrid", 0, 12000, false}}, "none", false, 17000},
      {"search", {}, {}, "none", false, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intent);
    const auto plan = retrieval_plan_of({.original_query = "q", .intent = c.intent}, c.available);
    expect_legs(plan, c.legs);
    EXPECT_EQ(plan.fusion.strategy, c.fusion);
    EXPECT_EQ(plan.fusion.normalize_scores, c.normalize);
    EXPECT_EQ(plan.total_timeout_ms, c.total_ms);
  }
}

TEST(RetrievalPlannerTest, ExplicitStrategiesAndPlanSettings) {
  const KnowledgePlan knowledge{
      .original_query = "q", .intent = "search", .top_k = 7, .needs_reranking = false};
  const auto explicit_plan = retrieval_plan_of(
      knowledge, {"keyword", "hybrid"},
      {{"strategies", {"hybrid", {{"strategy", "multi_hop"}}, {{"strategy", "keyword"}}}}});
  expect_legs(explicit_plan, {{"hybrid", 0, 12000, true}, {"keyword", 2, 5000, true}});
  expect_legs(retrieval_plan_of(knowledge, {"keyword"}, {{"strategies", Value::array()}}), {});
  EXPECT_THROW(retrieval_plan_of(knowledge, {"keyword"}, {{"strategies", "keyword"}}), TypeError);
  EXPECT_THROW(retrieval_plan_of(knowledge, {"keyword"}, {{"strategies", {Value{{"x", 1}}}}}),
               KeyError);

  const auto defaults = retrieval_plan_of(knowledge, {"keyword"});
  EXPECT_FALSE(defaults.enable_reranking);
  EXPECT_EQ(defaults.max_chunks, 7);
  EXPECT_EQ(defaults.budget, 4000);
  EXPECT_EQ(defaults.metadata, (Value{{"intent", "search"}, {"original_query", "q"}}));

  const auto set = retrieval_plan_of(knowledge, {"keyword"},
                                     {{"total_timeout_ms", 100},
                                      {"enable_reranking", true},
                                      {"max_chunks", "3"},
                                      {"budget", 900.5}});
  EXPECT_EQ(set.total_timeout_ms, 100.0);  // below the legs' sum, used unchanged
  EXPECT_TRUE(set.enable_reranking);
  EXPECT_EQ(set.max_chunks, 3);
  EXPECT_EQ(set.budget, 900);
  EXPECT_THROW(retrieval_plan_of(knowledge, {"keyword"}, {{"budget", "lots"}}), ValueError);
}

TEST(RetrievalPlannerTest, FusionFromPolicyRecordAndMap) {
  const KnowledgePlan knowledge{.original_query = "q", .intent = "summarize"};
  const policies::RetrievalPolicy record{
      .fusion = {.strategy = "weighted", .weights = {{"semantic", 2.0}}}};
  const auto from_record = retrieval_plan_of(knowledge, {"semantic"}, host::to_value(record));
  EXPECT_EQ(from_record.fusion.strategy, "weighted");
  EXPECT_EQ(from_record.fusion.weights.keys(), Texts{"semantic"});
  EXPECT_EQ(*from_record.fusion.weights.get("semantic"), 2.0);
  EXPECT_TRUE(from_record.fusion.normalize_scores);
  EXPECT_EQ(from_record.max_chunks, 10);  // the record's own field

  const auto from_map = retrieval_plan_of(
      knowledge, {"semantic"}, {{"fusion", {{"strategy", "max"}, {"normalize_scores", false}}}});
  EXPECT_EQ(from_map.fusion.strategy, "max");
  EXPECT_FALSE(from_map.fusion.normalize_scores);
  const auto from_null = retrieval_plan_of(knowledge, {"semantic"}, {{"fusion", nullptr}});
  EXPECT_EQ(from_null.fusion, (FusionStep{.strategy = "rrf", .normalize_scores = true}));
}

}  // namespace
}  // namespace korvel::runtime::knowledge::planning
