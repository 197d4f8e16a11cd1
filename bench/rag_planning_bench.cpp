// RAG planning: the rule query planner on a 200-character question against the shared planning
// rules it runs (its floor), and the rule retrieval planner under a policy blocking one of three
// providers against building the same plan records directly (its floor). Then the RAG
// rerankers: keyword reranking against the memory tokenizer alone over the same contents (its
// floor), reciprocal rank over 1,000 candidates, and the cross-encoder's word-overlap fallback.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "knowledge_corpus.hpp"
#include "korvel/async/run.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"
#include "korvel/interfaces/rag/rerankers/cross_encoder.hpp"
#include "korvel/interfaces/rag/rerankers/keyword.hpp"
#include "korvel/interfaces/rag/rerankers/rrf.hpp"
#include "korvel/memory/text.hpp"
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

// ---- The RAG rerankers ----

// 100 (or 1,000) ASCII candidates of 1 KB each from the knowledge benchmarks' corpus, and a
// 12-word query of its common words. Bytes processed are the candidates' content bytes.

std::vector<korvel::interfaces::rag::CandidatePtr> rerank_candidates(int count) {
  std::vector<korvel::interfaces::rag::CandidatePtr> candidates;
  for (std::string& text : korvel::bench::chunk_texts(count, 200)) {
    text.resize(1024);
    candidates.push_back(std::make_shared<korvel::interfaces::rag::RetrievalCandidate>(
        korvel::interfaces::rag::RetrievalCandidate{
            .content = std::move(text), .score = 0.5, .source_id = "knowledge"}));
  }
  return candidates;
}

std::string rerank_query() {
  const std::vector<std::string> vocabulary = korvel::bench::corpus_vocabulary();
  std::string query;
  for (int w = 0; w < 12; ++w) query += vocabulary[static_cast<std::size_t>(w * 7)] + " ";
  return query;
}

std::int64_t content_bytes(const std::vector<korvel::interfaces::rag::CandidatePtr>& list) {
  std::int64_t bytes = 0;
  for (const auto& candidate : list) bytes += static_cast<std::int64_t>(candidate->content.size());
  return bytes;
}

// Every iteration on one loop, so the figures hold the rerank alone.
korvel::async::Task<void> rerank_loop(benchmark::State& state,
                                      korvel::interfaces::rag::Reranker& reranker,
                                      std::string query,
                                      std::vector<korvel::interfaces::rag::CandidatePtr> candidates,
                                      std::int64_t top_k) {
  for (auto _ : state) {
    auto kept = co_await reranker.rerank(query, candidates, top_k);
    benchmark::DoNotOptimize(kept.data());
  }
}

void run_rerank(benchmark::State& state, korvel::interfaces::rag::Reranker& reranker) {
  const auto candidates = rerank_candidates(static_cast<int>(state.range(0)));
  korvel::async::run(rerank_loop(state, reranker, rerank_query(), candidates, 10));
  state.SetBytesProcessed(state.iterations() * content_bytes(candidates));
}

void BM_KeywordRerank(benchmark::State& state) {
  korvel::interfaces::rag::KeywordReranker reranker;
  run_rerank(state, reranker);
}
BENCHMARK(BM_KeywordRerank)->Arg(100)->Unit(benchmark::kMicrosecond);

// The floor: the memory tokenizer alone over the same contents.
void BM_KeywordTokenizeFloor(benchmark::State& state) {
  const auto candidates = rerank_candidates(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& candidate : candidates) {
      auto tokens = korvel::memory::tokenize(candidate->content);
      benchmark::DoNotOptimize(tokens.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * content_bytes(candidates));
}
BENCHMARK(BM_KeywordTokenizeFloor)->Arg(100)->Unit(benchmark::kMicrosecond);

// For comparison: the weights through token lists and the memory idf table over per-candidate
// token sets, the route the reranker does not take.
void BM_KeywordIdfTable(benchmark::State& state) {
  const auto candidates = rerank_candidates(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::vector<std::string>> docs;
    docs.reserve(candidates.size());
    for (const auto& candidate : candidates) {
      docs.push_back(korvel::memory::tokenize(candidate->content));
    }
    auto idf = korvel::memory::idf_weights(docs);
    benchmark::DoNotOptimize(idf.size());
  }
  state.SetBytesProcessed(state.iterations() * content_bytes(candidates));
}
BENCHMARK(BM_KeywordIdfTable)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_RrfRerank(benchmark::State& state) {
  korvel::interfaces::rag::RRFReranker reranker;
  korvel::async::run(rerank_loop(
      state, reranker, "q", rerank_candidates(static_cast<int>(state.range(0))), state.range(0)));
}
BENCHMARK(BM_RrfRerank)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CrossEncoderFallback(benchmark::State& state) {
  korvel::infrastructure::local_models::set_runtime_probe([] { return false; });
  korvel::interfaces::rag::CrossEncoderReranker reranker;
  run_rerank(state, reranker);
  korvel::infrastructure::local_models::set_runtime_probe({});
}
BENCHMARK(BM_CrossEncoderFallback)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
