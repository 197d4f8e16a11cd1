#include <gtest/gtest.h>

#include "korvel/host/record.hpp"
#include "korvel/runtime/planning/query/query.hpp"
#include "korvel/runtime/planning/retrieval/retrieval.hpp"

namespace korvel::runtime::planning {
namespace {

using query::IntentType;
using query::QueryPlan;
using retrieval::ProviderPlan;
using retrieval::RetrievalExecutionPlan;
using retrieval::SourceSelectionPolicy;

TEST(QueryPlanTest, DefaultsEqualityAndOpenIntents) {
  QueryPlan a{.original = "q", .rewritten = "q", .intent = IntentType::SEARCH};
  QueryPlan b{.original = "q", .rewritten = "q", .intent = IntentType("search")};
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.entities.empty() && a.concepts.empty() && a.sub_queries.empty());
  EXPECT_EQ(a.confidence, 1.0);
  EXPECT_EQ(a.metadata, Value::object());
  EXPECT_EQ(IntentType::SEARCH, "search");
  EXPECT_EQ(IntentType::SUMMARIZE, "summarize");
  EXPECT_EQ(IntentType::COMPARE, "compare");
  EXPECT_EQ(IntentType::VERIFY, "verify");
  EXPECT_EQ(IntentType::RETRIEVE, "retrieve");

  a.entities.push_back("NASA");
  EXPECT_TRUE(b.entities.empty());
  EXPECT_NE(a, b);
  b.entities.push_back("NASA");
  b.metadata["planner"] = "rule";
  EXPECT_NE(a, b);  // metadata takes part
  a.metadata["planner"] = "rule";
  EXPECT_EQ(a, b);

  const QueryPlan custom{.original = "q", .rewritten = "q", .intent = IntentType("translate")};
  EXPECT_EQ(custom.intent, "translate");
  EXPECT_EQ(host::to_value(custom)["intent"], "translate");
}

TEST(RetrievalModelsTest, DefaultsAndValueForms) {
  const ProviderPlan provider{.provider_id = "knowledge", .query = "q"};
  EXPECT_EQ(provider.top_k, 5);
  EXPECT_EQ(provider.timeout_ms, 10000.0);
  EXPECT_FALSE(provider.embedding || provider.tenant || provider.budget);
  EXPECT_EQ(provider.filters, Value::object());
  EXPECT_EQ(provider.metadata, Value::object());

  RetrievalExecutionPlan plan{.providers = {{"knowledge", provider}}};
  EXPECT_EQ(plan.fusion, "rrf");
  EXPECT_EQ(plan.reranker, "rrf");
  EXPECT_EQ(plan.top_k, 10);
  EXPECT_EQ(plan.timeout_ms, 30000.0);
  EXPECT_EQ(plan.budget, 4000);
  EXPECT_EQ(plan.metadata, Value::object());
  EXPECT_FALSE(plan.tenant);

  const SourceSelectionPolicy policy;
  EXPECT_FALSE(policy.allowed_providers || policy.blocked_providers);
  EXPECT_TRUE(policy.provider_weights.empty() && policy.provider_top_k.empty());
  EXPECT_EQ(policy.min_score, 0.0);
  EXPECT_EQ(policy.max_providers, 3);

  // The time-outs are "timeout" in the value and display forms, and read back.
  const Value value = host::to_value(plan);
  EXPECT_EQ(value["timeout"], 30000.0);
  EXPECT_EQ(value["providers"]["knowledge"]["timeout"], 10000.0);
  EXPECT_FALSE(value.contains("timeout_ms"));
  EXPECT_EQ(host::from_value<RetrievalExecutionPlan>(value), plan);
  EXPECT_EQ(host::repr_of(provider),
            "ProviderPlan(provider_id='knowledge', query='q', embedding=None, top_k=5, "
            "filters={}, timeout=10000.0, metadata={}, tenant=None, budget=None)");
  EXPECT_THROW(host::from_value<ProviderPlan>(Value{{"timeout_ms", 1.0}}), ValueError);

  // Equal values compare equal, maps as dicts; defaults never share their maps.
  RetrievalExecutionPlan other{.providers = {{"knowledge", provider}}};
  EXPECT_EQ(plan, other);
  other.metadata["intent"] = "search";
  EXPECT_EQ(plan.metadata, Value::object());
  EXPECT_NE(plan, other);
  other = plan;
  other.providers.at("knowledge").filters = Value{{"b", 1}, {"a", 2}};
  plan.providers.at("knowledge").filters = Value{{"a", 2.0}, {"b", 1}};
  EXPECT_EQ(plan, other);
}

TEST(RetrievalModelsTest, StampingTenantAndBudgetMakesNewPlans) {
  RetrievalExecutionPlan plan{.budget = 4000};
  plan.providers.insert_or_assign("web",
                                  ProviderPlan{.provider_id = "web", .query = "q", .budget = 9});
  plan.providers.insert_or_assign("knowledge",
                                  ProviderPlan{.provider_id = "knowledge", .query = "q"});
  const RetrievalExecutionPlan before = plan;

  EXPECT_EQ(retrieval::with_tenant(plan, std::nullopt), plan);
  EXPECT_EQ(retrieval::with_budget(plan, std::nullopt), plan);

  const RetrievalExecutionPlan tenanted = retrieval::with_tenant(plan, "acme");
  EXPECT_EQ(tenanted.tenant, "acme");
  EXPECT_EQ(tenanted.providers.keys(), (std::vector<std::string>{"web", "knowledge"}));
  EXPECT_EQ(tenanted.providers.at("web").tenant, "acme");
  EXPECT_EQ(tenanted.providers.at("web").budget, 9);  // the other field stays
  EXPECT_EQ(tenanted.providers.at("knowledge").tenant, "acme");

  const RetrievalExecutionPlan both = retrieval::with_budget(tenanted, 0);  // 0 is stamped
  EXPECT_EQ(both.budget, 0);
  for (const auto& [id, provider] : both.providers) {
    SCOPED_TRACE(id);
    EXPECT_EQ(provider.budget, 0);
    EXPECT_EQ(provider.tenant, "acme");
  }
  EXPECT_EQ(retrieval::with_tenant(plan, "").providers.at("web").tenant, "");
  EXPECT_EQ(plan, before);
  EXPECT_FALSE(plan.providers.at("web").tenant);

  const RetrievalExecutionPlan empty = retrieval::with_tenant(RetrievalExecutionPlan{}, "acme");
  EXPECT_EQ(empty.tenant, "acme");
  EXPECT_TRUE(empty.providers.empty());
}

}  // namespace
}  // namespace korvel::runtime::planning
