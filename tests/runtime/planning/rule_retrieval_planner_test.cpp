#include <gtest/gtest.h>

#include <limits>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/planning/retrieval/rules.hpp"

namespace korvel::runtime::planning::retrieval {
namespace {

using Texts = std::vector<std::string>;

const query::QueryPlan QUERY{.original = "What is RAG?",
                             .rewritten = "retrieval augmented generation",
                             .intent = query::IntentType::COMPARE,
                             .entities = {"RAG"},
                             .sub_queries = {"a?"},
                             .confidence = 0.2,
                             .metadata = Value{{"planner", "rule"}}};

RetrievalExecutionPlan plan_of(std::optional<SourceSelectionPolicy> policy) {
  RuleRetrievalPlanner planner;
  return async::run(planner.plan(QUERY, std::move(policy)));
}

struct Chosen {
  std::string id;
  std::int64_t top_k;
  double timeout_ms;
};

TEST(RuleRetrievalPlannerTest, PolicyChoosesProvidersAndTheTablesFillThePlan) {
  const std::vector<Chosen> all{
      {"knowledge", 5, 10000.0}, {"memory", 3, 8000.0}, {"web", 5, 12000.0}};
  struct Case {
    std::string name;
    std::optional<SourceSelectionPolicy> policy;
    std::vector<Chosen> chosen;
    std::string fusion;
    std::int64_t top_k;
    double timeout_ms;
  };
  SourceSelectionPolicy top_ks{.blocked_providers = Texts{"web"}};
  top_ks.provider_top_k.insert_or_assign("web", 9);
  top_ks.provider_top_k.insert_or_assign("memory", 7);
  SourceSelectionPolicy zero_top_k;
  zero_top_k.provider_top_k.insert_or_assign("knowledge", 0);
  const std::vector<Case> cases{
      {"no policy", std::nullopt, all, "rrf", 15, 35000.0},
      {"default policy", SourceSelectionPolicy{}, all, "rrf", 15, 35000.0},
      {"allowed, in default order",
       SourceSelectionPolicy{.allowed_providers = Texts{"web", "knowledge"}},
       {all[0], all[2]},
       "rrf",
       15,
       27000.0},
      {"one allowed",
       SourceSelectionPolicy{.allowed_providers = Texts{"memory"}},
       {all[1]},
       "none",
       15,
       13000.0},
      {"allowed and blocked",
       SourceSelectionPolicy{.allowed_providers = Texts{"memory"},
                             .blocked_providers = Texts{"memory"}},
       {},
       "none",
       15,
       5000.0},
      {"empty allowed list", SourceSelectionPolicy{.allowed_providers = Texts{}}, all, "rrf", 15,
       35000.0},
      {"unknown or differently cased ids",
       SourceSelectionPolicy{.allowed_providers = Texts{"graph", "KNOWLEDGE"}},
       {},
       "none",
       15,
       5000.0},
      {"blocked web, at most one",
       SourceSelectionPolicy{.blocked_providers = Texts{"web"}, .max_providers = 1},
       {all[0]},
       "none",
       5,
       15000.0},
      {"max 0", SourceSelectionPolicy{.max_providers = 0}, {}, "none", 0, 5000.0},
      {"max 1", SourceSelectionPolicy{.max_providers = 1}, {all[0]}, "none", 5, 15000.0},
      {"max 2", SourceSelectionPolicy{.max_providers = 2}, {all[0], all[1]}, "rrf", 10, 23000.0},
      {"max 3", SourceSelectionPolicy{.max_providers = 3}, all, "rrf", 15, 35000.0},
      {"max 5", SourceSelectionPolicy{.max_providers = 5}, all, "rrf", 25, 35000.0},
      {"max -1 drops the last",
       SourceSelectionPolicy{.max_providers = -1},
       {all[0], all[1]},
       "rrf",
       -5,
       23000.0},
      {"max -5 drops all", SourceSelectionPolicy{.max_providers = -5}, {}, "none", -25, 5000.0},
      {"top_k replacements", top_ks, {all[0], {"memory", 7, 8000.0}}, "rrf", 15, 23000.0},
      {"a replacement of 0",
       zero_top_k,
       {{"knowledge", 0, 10000.0}, all[1], all[2]},
       "rrf",
       15,
       35000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RetrievalExecutionPlan plan = plan_of(c.policy);
    ASSERT_EQ(plan.providers.size(), c.chosen.size());
    auto it = plan.providers.begin();
    for (const Chosen& chosen : c.chosen) {
      const auto& [id, provider] = *it++;
      EXPECT_EQ(id, chosen.id);
      EXPECT_EQ(provider, (ProviderPlan{.provider_id = chosen.id,
                                        .query = "retrieval augmented generation",
                                        .top_k = chosen.top_k,
                                        .timeout_ms = chosen.timeout_ms}));
    }
    EXPECT_EQ(plan.fusion, c.fusion);
    EXPECT_EQ(plan.reranker, "rrf");
    EXPECT_EQ(plan.top_k, c.top_k);
    EXPECT_EQ(plan.timeout_ms, c.timeout_ms);
    EXPECT_EQ(plan.budget, 4000);
    EXPECT_EQ(plan.metadata, (Value{{"intent", "compare"}}));
    EXPECT_FALSE(plan.tenant);

    // Stamping makes new plans and leaves the planner's as it was.
    const RetrievalExecutionPlan before = plan;
    const RetrievalExecutionPlan stamped = with_budget(with_tenant(plan, "acme"), 100);
    EXPECT_EQ(plan, before);
    for (const auto& [id, provider] : stamped.providers) {
      EXPECT_EQ(provider.tenant, "acme");
      EXPECT_EQ(provider.budget, 100);
    }
  }
}

TEST(RuleRetrievalPlannerTest, ARequestedCountBeyondRangeIsRefused) {
  for (const std::int64_t count :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(count);
    EXPECT_THROW(plan_of(SourceSelectionPolicy{.max_providers = count}), ValueError);
  }
}

}  // namespace
}  // namespace korvel::runtime::planning::retrieval
