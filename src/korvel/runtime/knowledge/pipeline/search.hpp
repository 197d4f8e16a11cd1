// The knowledge search pipeline: one `KnowledgeSearchRequest` becomes a `KnowledgeSearchResult`
// through cache → plan → retrieve → fuse → rerank → post-process → select → cite → budget →
// context, answered as a `PipelineResult` whose `data` is the result's `host::to_value` form.
//
// Collaborators come in `SearchPipelineOptions`; a null one is the default the pipeline builds
// (empty registries, the default selectors, citation generator, packager, rule planners,
// context builder, session manager and citation formatter) or, for the optional ones (embedder,
// policy, retrieval strategy, post-processor, fallback chain, source executor, cache, event bus,
// observability), stays absent. Collaborators no step uses are held for their owner.
//
// Retrieval takes one of three roads: a fallback chain when one is set, else the policy-driven
// retrieval strategy, else the strategy registry (every planned leg in turn when the policy
// names its strategies, else the request's strategy). Each road asks for twice `max_chunks`.
// Several legs merge by the policy's fusion ("rrf", "weighted"), else by the maximum normalised
// score in first-appearance order. A policy map and a policy record are read by key and by
// field alike, their fusion and rerank settings included.
//
// The result cache is keyed by everything that changes the answer (query, sources as a set and
// whether any were named, strategy, tenant, filters, limits, budget, threshold, reranker,
// citation settings, a digest of the query embedding and the planning context); a cache outage
// is logged and searched through. A result is not filed when the tenant's cached query results
// were invalidated while the search ran (see `QueryCacheWatch`): it may hold what a write
// changed, and is dropped again when the invalidation began while it was being filed. Failures
// after the cache phase come back as a failed result (the budget step's ValueError as a bare one),
// a CancelledError a step raised while nobody cancelled the caller included; a cancel of the
// caller propagates.
//
//   auto registry = std::make_shared<KnowledgeRegistry>();
//   auto strategies = std::make_shared<RetrievalStrategyRegistry>();
//   strategies->register_(retriever);                     // under retriever->name()
//   SearchPipeline search({.knowledge_registry = registry, .strategy_registry = strategies});
//   PipelineResult answer = co_await search.search({.query = "tea", .strategy =
//   retriever->name()}); auto result = host::from_value<KnowledgeSearchResult>(answer.data);
//   result.chunks;   // cited, within 4000 tokens, at most 10
#pragma once

#include <any>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/foundation/cache/provider.hpp"
#include "korvel/foundation/resilience/registry.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/context/context.hpp"
#include "korvel/runtime/knowledge/context/session.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/contracts/retrieval.hpp"
#include "korvel/runtime/knowledge/fallback.hpp"
#include "korvel/runtime/knowledge/integration/cache.hpp"
#include "korvel/runtime/knowledge/integration/metrics.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"
#include "korvel/runtime/knowledge/observability.hpp"
#include "korvel/runtime/knowledge/pipeline/registry.hpp"
#include "korvel/runtime/knowledge/planning/planning.hpp"
#include "korvel/runtime/knowledge/planning/retrieval.hpp"
#include "korvel/runtime/knowledge/policies/citation.hpp"
#include "korvel/runtime/knowledge/policies/retrieval.hpp"
#include "korvel/runtime/knowledge/policies/source.hpp"
#include "korvel/runtime/knowledge/processing/post.hpp"
#include "korvel/runtime/knowledge/query_cache_watch.hpp"
#include "korvel/runtime/knowledge/registries.hpp"
#include "korvel/runtime/knowledge/reranking.hpp"
#include "korvel/runtime/knowledge/retrieval_strategy.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge::pipeline {

// The reranker used when neither the request nor the policy names one.
inline constexpr std::string_view DEFAULT_RERANKER = "rrf";

struct KnowledgeSearchRequest {
  std::string query{};  // refused when blank
  std::optional<std::vector<double>> query_embedding{};
  std::optional<std::vector<std::string>> sources{};  // source ids; absent: all of the tenant's
  std::string strategy = "hybrid";
  std::optional<std::string> reranker{};
  std::int64_t budget = 4000;  // tokens
  std::int64_t max_chunks = 10;
  std::optional<std::string> tenant{};
  bool include_citations = true;
  std::string citation_format = "inline";
  std::optional<double> similarity_threshold{};
  std::optional<Value> filters{};
  std::optional<Value> context{};  // the planning context; never changed
};
BOOST_DESCRIBE_STRUCT(KnowledgeSearchRequest, (),
                      (query, query_embedding, sources, strategy, reranker, budget, max_chunks,
                       tenant, include_citations, citation_format, similarity_threshold, filters,
                       context))
KORVEL_RECORD_EQUALITY(KnowledgeSearchRequest)

struct KnowledgeSearchResult {
  std::vector<contracts::KnowledgeChunk> chunks{};
  std::int64_t total_chunks = 0;  // chunks.size()
  std::vector<contracts::KnowledgeSource> sources{};
  std::string query{};
  std::int64_t budget = 0;
  std::int64_t tokens_used = 0;
  std::string strategy_used{};  // the requested strategy
  std::string reranker_used{};  // "none" when none was resolved
  double latency_ms = 0.0;
  Value metadata = Value::object();  // the built context's metadata
};
BOOST_DESCRIBE_STRUCT(KnowledgeSearchResult, (),
                      (chunks, total_chunks, sources, query, budget, tokens_used, strategy_used,
                       reranker_used, latency_ms, metadata))
KORVEL_RECORD_EQUALITY(KnowledgeSearchResult)

// Candidate lists by strategy name, in the order retrieval filled them.
using ResultsByStrategy = host::OrderedMap<std::string, std::vector<contracts::RetrievalCandidate>>;

// The fallback chain's query and contract live with the chain itself.
using knowledge::FallbackChainQuery;
using knowledge::SearchFallbackChain;

// A retrieval policy: none, a map of settings, or a policy record.
using SearchRetrievalPolicy = std::variant<std::monostate, Value, policies::RetrievalPolicy>;

struct SearchPipelineOptions {
  std::shared_ptr<KnowledgeRegistry> knowledge_registry{};
  std::shared_ptr<RetrievalStrategyRegistry> strategy_registry{};
  std::shared_ptr<RerankerRegistry> reranker_registry{};
  std::shared_ptr<SourceSelector> source_selector{};
  std::shared_ptr<ChunkSelector> chunk_selector{};
  std::shared_ptr<ChunkDeduplicator> deduplicator{};
  std::shared_ptr<CitationGenerator> citation_generator{};
  std::shared_ptr<ContextPackager> packager{};
  std::shared_ptr<contracts::RetrieverRegistry> retriever_registry{};
  std::shared_ptr<foundation::resilience::CircuitBreakerRegistry> circuit_breaker_registry{};
  SearchRetrievalPolicy retrieval_policy{};
  std::shared_ptr<planning::QueryPlanner> query_planner{};
  std::shared_ptr<planning::RetrievalPlanner> retrieval_planner{};
  std::shared_ptr<KnowledgeRetrievalStrategy> retrieval_strategy{};
  // Runs over the reranked candidates; each must come back as a retrieval candidate.
  std::shared_ptr<processing::ResultPostProcessingPipeline> post_processor{};
  std::shared_ptr<context::KnowledgeContextBuilder> context_builder{};
  std::shared_ptr<context::KnowledgeSessionManager> session_manager{};
  std::shared_ptr<integration::KnowledgeCacheIntegration> cache_integration{};
  std::shared_ptr<integration::KnowledgeDomainMetrics> domain_metrics{};
  std::shared_ptr<policies::CitationFormatter> citation_formatter{};
  std::shared_ptr<policies::SourceSelectionExecutor> source_executor{};
  std::shared_ptr<events::EventEmitter> event_emitter{};
  std::shared_ptr<foundation::cache::CacheProvider> cache_provider{};
  std::optional<double> cache_ttl{};  // seconds; absent: 300.0
  std::shared_ptr<SearchFallbackChain> fallback_chain{};
  std::shared_ptr<KnowledgeObservability> observability{};
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
};

class SearchPipeline : public KnowledgePipeline {
 public:
  explicit SearchPipeline(SearchPipelineOptions options = {});

  // `request` must hold a KnowledgeSearchRequest (TypeError otherwise).
  async::Task<PipelineResult> execute(std::any request) override;
  // The search of `request`, which must stay valid until it completes (await it at once).
  async::Task<PipelineResult> search(const KnowledgeSearchRequest& request);

  // The collaborators in use.
  const SearchPipelineOptions& collaborators() const noexcept { return options_; }
  double cache_ttl() const noexcept { return *options_.cache_ttl; }

  // The steps, for callers that compose their own search.
  // The cache key of `request`. The tenancy rules' ValueError/TypeError for a bad tenant.
  static std::string cache_key(const KnowledgeSearchRequest& request);
  // The registered sources among `source_ids` (repeats kept), or all of the tenant's.
  std::vector<contracts::KnowledgeSource> resolve_sources(
      const std::optional<std::vector<std::string>>& source_ids,
      const std::optional<std::string>& tenant) const;
  // The policy's fusion settings (null when none).
  Value resolve_fusion() const;
  std::vector<contracts::RetrievalCandidate> merge_fusion(ResultsByStrategy results_by_strategy,
                                                          const Value& fusion) const;
  // One candidate per chunk id at its first appearance, scored by the best per-list min-max
  // normalised score; not sorted. A single list comes back unchanged.
  std::vector<contracts::RetrievalCandidate> merge_max(ResultsByStrategy results_by_strategy) const;
  std::optional<std::string> resolve_reranker(const KnowledgeSearchRequest& request) const;
  double effective_similarity_threshold(const KnowledgeSearchRequest& request) const;
  std::optional<std::int64_t> effective_max_per_source() const;
  // A new chunk with the candidate's score and metadata "retrieval" {score, strategy, legs}.
  static contracts::KnowledgeChunk materialize_chunk(
      const contracts::RetrievalCandidate& candidate);

 private:
  async::Task<planning::KnowledgePlan> query_planning(const KnowledgeSearchRequest& request);
  async::Task<planning::RetrievalExecutionPlan> retrieval_planning(planning::KnowledgePlan plan);
  async::Task<ResultsByStrategy> multi_retrieve(const KnowledgeSearchRequest& request,
                                                const planning::RetrievalExecutionPlan& plan,
                                                const planning::KnowledgePlan& knowledge_plan);
  async::Task<ResultsByStrategy> retrieve_with_fallback(const KnowledgeSearchRequest& request);
  async::Task<ResultsByStrategy> retrieve_with_strategy(
      const KnowledgeSearchRequest& request, const planning::RetrievalExecutionPlan& plan);
  async::Task<ResultsByStrategy> retrieve_from_registry(
      const KnowledgeSearchRequest& request, const planning::RetrievalExecutionPlan& plan,
      const planning::KnowledgePlan& knowledge_plan);
  async::Task<std::optional<std::vector<double>>> resolve_query_embedding(
      const KnowledgeSearchRequest& request, std::string query);
  async::Task<std::vector<contracts::RetrievalCandidate>> post_process(
      std::vector<contracts::RetrievalCandidate> candidates);
  async::Task<std::vector<contracts::RetrievalCandidate>> rerank(
      const KnowledgeSearchRequest& request, std::vector<contracts::RetrievalCandidate> candidates,
      const std::optional<std::string>& reranker);
  std::vector<contracts::RetrievalCandidate> source_selection(
      std::vector<contracts::RetrievalCandidate> candidates) const;
  // Where a search files its result: the key, and the watch started before its reads.
  struct CacheFiling {
    CacheFiling(std::string key, const foundation::cache::CacheProvider& cache, std::string tenant)
        : key(std::move(key)), watch(cache, std::move(tenant)) {}
    std::string key;
    QueryCacheWatch watch;
  };
  async::Task<PipelineResult> run_guarded(const KnowledgeSearchRequest& request,
                                          KnowledgeRetrievalRecord& record, double start_ms,
                                          const CacheFiling* filing);
  async::Task<void> file_result(const CacheFiling& filing, const Value& data);

  SearchPipelineOptions options_;
  ScoreNormalizer score_normalizer_{};
  Value policy_map_ = Value::object();  // the policy's settings by name
  bool policy_is_record_ = false;
};

}  // namespace korvel::runtime::knowledge::pipeline
