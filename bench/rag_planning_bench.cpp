// RAG planning: the rule query planner on a 200-character question against the shared planning
// rules it runs (its floor), and the rule retrieval planner under a policy blocking one of three
// providers against building the same plan records directly (its floor).
#include <benchmark/benchmark.h>

#include <string>

#include "korvel/async/run.hpp"
#include "korvel/runtime/knowledge/planning/rules.hpp"
#include "korvel/runtime/planning/query/rules.hpp"
#include "korvel/runtime/planning/retrieval/rules.hpp"

namespace {

using korvel::Value;
namespace async = korvel::async;
namespace query = korvel::runtime::planning::query;
namespace retrieval = korvel::runtime::planning::retrieval;
namespace rules = korvel::runtime::knowledge::planning;

// ---- Query and retrieval planning ----

// 200 characters, three entities (a name and two acronyms), both acronyms in the map.
const std::string QUESTION =
    "How do LLM agents in New York use RAG pipelines to answer questions about city budgets, "
    "transit schedules and housing reports, and which open models fit a small team with limited "
    "hardware at home now?";
const Value CONTEXT{
    {"intent", "compare"},
    {"acronym_map", {{"LLM", "large language model"}, {"RAG", "retrieval augmented generation"}}}};

async::Task<void> plan_queries(benchmark::State& state) {
  query::RuleQueryPlanner planner;
  for (auto _ : state) {
    query::QueryPlan plan = co_await planner.plan(QUESTION, CONTEXT);
    benchmark::DoNotOptimize(plan);
  }
}

void BM_RuleQueryPlan(benchmark::State& state) {
  async::run(plan_queries(state));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(QUESTION.size()));
}
BENCHMARK(BM_RuleQueryPlan);

// Floor: the three shared rules on the same question and map, without a planner.
void BM_PlanningRulesFloor(benchmark::State& state) {
  const Value& acronyms = CONTEXT["acronym_map"];
  for (auto _ : state) {
    benchmark::DoNotOptimize(rules::extract_entities(QUESTION));
    benchmark::DoNotOptimize(rules::extract_concepts(QUESTION));
    benchmark::DoNotOptimize(rules::rewrite_acronyms(QUESTION, acronyms));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(QUESTION.size()));
}
BENCHMARK(BM_PlanningRulesFloor);

const query::QueryPlan QUERY_PLAN{.original = QUESTION,
                                  .rewritten = QUESTION,
                                  .intent = query::IntentType::SEARCH,
                                  .entities = {"New York", "LLM", "RAG"},
                                  .metadata = Value{{"planner", "rule"}}};

async::Task<void> plan_retrievals(benchmark::State& state,
                                  const retrieval::SourceSelectionPolicy& policy) {
  retrieval::RuleRetrievalPlanner planner;
  for (auto _ : state) {
    retrieval::RetrievalExecutionPlan plan = co_await planner.plan(QUERY_PLAN, policy);
    benchmark::DoNotOptimize(plan);
  }
}

void BM_RuleRetrievalPlan(benchmark::State& state) {
  const retrieval::SourceSelectionPolicy policy{.blocked_providers =
                                                    std::vector<std::string>{"web"}};
  async::run(plan_retrievals(state, policy));
}
BENCHMARK(BM_RuleRetrievalPlan);

// Floor: the records of the same plan (two provider plans, the intent entry), built directly.
void BM_RetrievalPlanRecordsFloor(benchmark::State& state) {
  for (auto _ : state) {
    retrieval::RetrievalExecutionPlan plan{.fusion = "rrf",
                                           .top_k = 15,
                                           .timeout_ms = 23000.0,
                                           .metadata = Value{{"intent", "search"}}};
    plan.providers.insert_or_assign(
        "knowledge",
        retrieval::ProviderPlan{.provider_id = "knowledge", .query = QUERY_PLAN.rewritten});
    plan.providers.insert_or_assign("memory", retrieval::ProviderPlan{.provider_id = "memory",
                                                                      .query = QUERY_PLAN.rewritten,
                                                                      .top_k = 3,
                                                                      .timeout_ms = 8000.0});
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_RetrievalPlanRecordsFloor);

}  // namespace
