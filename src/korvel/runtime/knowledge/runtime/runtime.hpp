// `KnowledgeRuntime`: the one object through which documents enter the knowledge stores, are
// kept up to date, and come back as cited, budgeted chunks.
//
// The runtime does no knowledge work itself. It holds the knowledge components (each given one
// is shared, never copied; each absent one is an in-memory or rule-based default), registers the
// default retrievers ("semantic", "keyword", "hybrid", and "multi_query", "parent_document",
// "graph" when their collaborators are given) and rerankers ("rrf", and "cross_encoder" on
// request), and wires one pipeline per operation into its pipeline registry once, at
// construction. Every call looks its pipeline up by operation, so what a host adds later to a
// registry it passed in is seen at once. A failed pipeline result reaches the caller as a
// `RuntimeError` ("Ingest failed: ...", "Search failed: ..."); a missing pipeline as "Ingest
// pipeline not registered" and the like.
//
// Document specifications without "content" are loaded through the loader registry (built on
// first need with `loader_options`, whose `allowed_roots` confine every file read; addresses go
// through the guarded web loader, http(s) only).
//
//   auto storage = std::make_shared<StorageRegistry>();
//   storage->register_("metadata", std::make_shared<InMemoryMetadataStore>());
//   storage->register_("content", std::make_shared<InMemoryContentStore>());
//   storage->register_("vector", std::make_shared<InMemoryVectorStore>());
//   storage->register_("binary", std::make_shared<InMemoryBinaryStore>());
//   KnowledgeRuntime knowledge({.storage_registry = storage, .embedder = embedder});
//   co_await knowledge.ingest({.documents = {Value{{"id", "d1"}, {"content", "Tea is a drink."}}},
//                              .source_id = "s1"});
//   std::vector<RagChunk> chunks = co_await knowledge.rag_chunks("tea");   // at most 5
//   contracts::KnowledgeStats totals = co_await knowledge.stats();        // 1 source, 1 chunk
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/foundation/cache/provider.hpp"
#include "korvel/foundation/resilience/registry.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/context/context.hpp"
#include "korvel/runtime/knowledge/context/session.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/contracts/retrieval.hpp"
#include "korvel/runtime/knowledge/enrichment.hpp"
#include "korvel/runtime/knowledge/fallback.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/integration/cache.hpp"
#include "korvel/runtime/knowledge/integration/metrics.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"
#include "korvel/runtime/knowledge/loaders/base.hpp"
#include "korvel/runtime/knowledge/loaders/registry.hpp"
#include "korvel/runtime/knowledge/observability.hpp"
#include "korvel/runtime/knowledge/pipeline/delete.hpp"
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"
#include "korvel/runtime/knowledge/pipeline/registry.hpp"
#include "korvel/runtime/knowledge/pipeline/reindex.hpp"
#include "korvel/runtime/knowledge/pipeline/search.hpp"
#include "korvel/runtime/knowledge/pipeline/update.hpp"
#include "korvel/runtime/knowledge/planning/planning.hpp"
#include "korvel/runtime/knowledge/planning/retrieval.hpp"
#include "korvel/runtime/knowledge/policies/citation.hpp"
#include "korvel/runtime/knowledge/policies/source.hpp"
#include "korvel/runtime/knowledge/processing/post.hpp"
#include "korvel/runtime/knowledge/registries.hpp"
#include "korvel/runtime/knowledge/retrieval_strategy.hpp"
#include "korvel/runtime/knowledge/selection.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge {

// The name of the runtime's logger.
inline constexpr std::string_view RUNTIME_LOGGER = "korvel.runtime.knowledge.runtime";

// A retrieved chunk as retrieval-augmented generation reads it.
struct RagChunk {
  std::string text{};
  double score = 0.0;
  std::string chunk_id{};
  std::string document_id{};  // the chunk's source id
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RagChunk, (), (text, score, chunk_id, document_id, metadata))
KORVEL_RECORD_EQUALITY(RagChunk)

// The collaborators of a runtime. A null one is the default the runtime builds (registries,
// selectors, citation generator and formatter, packager, planners, context builder, session
// manager, metrics, observability, an empty storage registry, the basic enrichment) or, for the
// optional ones, stays absent.
struct KnowledgeRuntimeOptions {
  std::shared_ptr<KnowledgeRegistry> knowledge_registry{};
  std::shared_ptr<RetrievalStrategyRegistry> strategy_registry{};
  std::shared_ptr<RerankerRegistry> reranker_registry{};
  std::shared_ptr<SourceSelector> source_selector{};
  std::shared_ptr<ChunkSelector> chunk_selector{};
  std::shared_ptr<ChunkDeduplicator> deduplicator{};
  std::shared_ptr<CitationGenerator> citation_generator{};
  std::shared_ptr<ContextPackager> packager{};
  std::shared_ptr<StorageRegistry> storage_registry{};
  std::shared_ptr<EnrichmentProvider> enrichment{};
  std::shared_ptr<pipeline::KnowledgePipelineRegistry> pipeline_registry{};
  std::shared_ptr<contracts::RetrieverRegistry> retriever_registry{};
  std::shared_ptr<foundation::resilience::CircuitBreakerRegistry> circuit_breaker_registry{};
  pipeline::SearchRetrievalPolicy retrieval_policy{};  // none, a settings map or a record
  std::shared_ptr<planning::QueryPlanner> query_planner{};
  std::shared_ptr<planning::RetrievalPlanner> retrieval_planner{};
  std::shared_ptr<KnowledgeRetrievalStrategy> retrieval_strategy{};
  std::shared_ptr<processing::ResultPostProcessingPipeline> post_processor{};
  std::shared_ptr<context::KnowledgeContextBuilder> context_builder{};
  std::shared_ptr<context::KnowledgeSessionManager> session_manager{};
  std::shared_ptr<integration::KnowledgeCacheIntegration> cache_integration{};
  std::shared_ptr<integration::KnowledgeDomainMetrics> domain_metrics{};
  std::shared_ptr<policies::CitationFormatter> citation_formatter{};
  std::shared_ptr<policies::SourceSelectionExecutor> source_executor{};
  // Search results are cached here, and the write pipelines drop stale entries from it.
  std::shared_ptr<foundation::cache::CacheProvider> cache_provider{};
  std::optional<double> cache_ttl{};  // seconds; absent: the search pipeline's 300
  std::shared_ptr<SearchFallbackChain> fallback_chain{};
  std::shared_ptr<KnowledgeObservability> observability{};
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
  // Absent: the built-in loaders, built at the first document specification with
  // `loader_options`.
  std::shared_ptr<loaders::LoaderRegistry> loader_registry{};
  // Confinement (`allowed_roots`, empty: the working directory then) and caps of the file
  // loaders the runtime builds; not applied to a given `loader_registry`.
  loaders::LoaderOptions loader_options{};
  // Registers "multi_query" over "hybrid", rephrasing queries with this model.
  std::shared_ptr<providers::LLMProvider> multi_query_provider{};
  // Registers the "cross_encoder" reranker; its model is looked for under
  // `cross_encoder_settings.models_dir` at its first rerank (nothing is downloaded) and, when
  // absent, it scores by keyword overlap.
  bool enable_cross_encoder = false;
  infrastructure::local_models::LocalModelSettings cross_encoder_settings{};
  std::optional<std::int64_t> child_chunk_size{};  // code points per child chunk
  // Registers "parent_document" over "hybrid"; needs a "content" store.
  bool enable_parent_document = false;
  std::shared_ptr<RecordManager> record_manager{};  // makes ingestion incremental
  // With both: graph extraction at ingest and the "graph" strategy (needs a "content" store).
  std::shared_ptr<providers::LLMProvider> graph_provider{};
  std::shared_ptr<GraphStore> graph_store{};
};

// The options of `KnowledgeRuntime::search`.
struct KnowledgeSearchOptions {
  std::optional<std::string> strategy{};  // absent or empty: "hybrid"
  std::int64_t max_results = 10;
  std::optional<double> similarity_threshold{};
  std::optional<std::string> tenant{};
  std::optional<std::int64_t> budget{};  // tokens; absent: 4000
};

// The options of `KnowledgeRuntime::rag_chunks`.
struct RagChunkOptions {
  std::optional<std::string> tenant{};
  std::optional<std::int64_t> budget{};  // tokens; absent: 4000
};

// Not thread-safe: used on the loop thread.
class KnowledgeRuntime {
 public:
  // Raises only what a collaborator raises: the storage registry's KeyError for "content" when
  // parent-document or graph retrieval is asked for without a content store, the cache
  // invalidator's TypeError for a cache that cannot delete by prefix.
  explicit KnowledgeRuntime(KnowledgeRuntimeOptions options = {});
  KnowledgeRuntime(const KnowledgeRuntime&) = delete;
  KnowledgeRuntime& operator=(const KnowledgeRuntime&) = delete;

  // Loads the request's document specifications, runs the ingest pipeline and registers the
  // stored source in the source registry of the request's tenant, then (with a cache) drops the
  // tenant's cached query results again: a search files nothing it read before the source was
  // registered. The caller's request is not changed. RuntimeError "Ingest pipeline not registered",
  // "Ingest failed: <reason>" (a load failure carries the loader's error nested).
  async::Task<pipeline::KnowledgeIngestResult> ingest(pipeline::KnowledgeIngestRequest request);

  // The maintenance pipelines' results, unchanged. RuntimeError "<Update|Delete|Reindex>
  // pipeline not registered", or "<Update|Delete|Reindex> failed: <reason>" ("Update failed:
  // Chunk 'c' not found"). A delete leaves the source registry alone.
  async::Task<pipeline::KnowledgeUpdateResult> update(pipeline::KnowledgeUpdateRequest request);
  async::Task<pipeline::KnowledgeDeleteResult> delete_(pipeline::KnowledgeDeleteRequest request);
  async::Task<pipeline::KnowledgeReindexResult> reindex(pipeline::KnowledgeReindexRequest request);
  // Deletes the source's chunks, marks its stored record "deleted" (so no re-index brings it
  // back) and drops it from the source registry; true when the registry held it to the end.
  // False, running nothing, when `tenant` has no such source. A failed delete raises as
  // `delete_` and leaves the source registered.
  async::Task<bool> delete_source(std::string source_id,
                                  std::optional<std::string> tenant = std::nullopt);

  // The search pipeline's answer to `request`; a null or empty strategy searches "hybrid", and
  // `context` (a map) starts the planning context. RuntimeError "Search pipeline not
  // registered", "Search failed: <reason>".
  async::Task<contracts::KnowledgeRetrievalResult> retrieve(
      contracts::KnowledgeRetrievalRequest request, std::optional<Value> context = std::nullopt);
  // The chunks `retrieve` finds for `query`, in its order.
  async::Task<std::vector<contracts::KnowledgeChunk>> search(std::string query,
                                                             KnowledgeSearchOptions options = {});
  // At most `k` chunks of `query` from the "hybrid" strategy, as `RagChunk`s.
  async::Task<std::vector<RagChunk>> rag_chunks(std::string query, std::int64_t k = 5,
                                                RagChunkOptions options = {});

  // The sources registered in `tenant`, in first-registration order. The tenancy rules'
  // ValueError for an explicit "__default__".
  std::vector<contracts::KnowledgeSource> list_sources(
      const std::optional<std::string>& tenant = std::nullopt) const;
  std::optional<contracts::KnowledgeSource> get_source(
      const std::string& source_id, const std::optional<std::string>& tenant = std::nullopt) const;
  // The registered sources of `source_ids` in their order (unregistered ids skipped, repeats
  // kept), or every source of the tenant when absent.
  std::vector<contracts::KnowledgeSource> resolve_sources(
      const std::optional<std::vector<std::string>>& source_ids,
      const std::optional<std::string>& tenant = std::nullopt) const;

  // Totals over the tenant's registered sources; a source without an integer "document_count"
  // counts as one document.
  async::Task<contracts::KnowledgeStats> stats(std::optional<std::string> tenant = std::nullopt);

  // The components a host may reach; each is the runtime's own object.
  const std::shared_ptr<contracts::RetrieverRegistry>& retriever_registry() const noexcept {
    return retriever_registry_;
  }
  const std::shared_ptr<foundation::resilience::CircuitBreakerRegistry>& circuit_breaker_registry()
      const noexcept {
    return circuit_breaker_registry_;
  }
  const pipeline::SearchRetrievalPolicy& retrieval_policy() const noexcept {
    return retrieval_policy_;
  }
  const std::shared_ptr<planning::QueryPlanner>& query_planner() const noexcept {
    return query_planner_;
  }
  const std::shared_ptr<planning::RetrievalPlanner>& retrieval_planner() const noexcept {
    return retrieval_planner_;
  }
  const std::shared_ptr<KnowledgeRetrievalStrategy>& retrieval_strategy() const noexcept {
    return retrieval_strategy_;
  }
  const std::shared_ptr<processing::ResultPostProcessingPipeline>& post_processor() const noexcept {
    return post_processor_;
  }
  const std::shared_ptr<context::KnowledgeContextBuilder>& context_builder() const noexcept {
    return context_builder_;
  }
  const std::shared_ptr<context::KnowledgeSessionManager>& session_manager() const noexcept {
    return session_manager_;
  }
  const std::shared_ptr<integration::KnowledgeCacheIntegration>& cache_integration()
      const noexcept {
    return cache_integration_;
  }
  const std::shared_ptr<integration::KnowledgeDomainMetrics>& domain_metrics() const noexcept {
    return domain_metrics_;
  }
  const std::shared_ptr<policies::CitationFormatter>& citation_formatter() const noexcept {
    return citation_formatter_;
  }
  const std::shared_ptr<policies::SourceSelectionExecutor>& source_executor() const noexcept {
    return source_executor_;
  }
  const std::shared_ptr<KnowledgeObservability>& observability() const noexcept {
    return observability_;
  }
  // The storage registry's "content" store, looked up now. Its KeyError when there is none.
  std::shared_ptr<StorageProvider> content_store() const;

 private:
  void register_retrievers(const KnowledgeRuntimeOptions& options);
  void register_pipelines();
  async::Task<std::vector<Value>> resolve_documents(std::vector<Value> documents);
  async::Task<void> register_ingested_source(std::string source_id,
                                             std::optional<std::string> tenant);
  async::Task<void> mark_source_deleted(std::string source_id, std::optional<std::string> tenant);
  // The pipeline of `operation`; RuntimeError "<Name> pipeline not registered" when none.
  std::shared_ptr<pipeline::KnowledgePipeline> pipeline_for(
      pipeline::KnowledgeOperation operation) const;

  std::shared_ptr<embedding::EmbeddingProvider> embedder_;
  std::shared_ptr<loaders::LoaderRegistry> loader_registry_;
  loaders::LoaderOptions loader_options_;
  std::optional<std::int64_t> child_chunk_size_;
  std::shared_ptr<RecordManager> record_manager_;
  std::shared_ptr<KnowledgeRegistry> knowledge_registry_;
  std::shared_ptr<RetrievalStrategyRegistry> strategy_registry_;
  std::shared_ptr<RerankerRegistry> reranker_registry_;
  std::shared_ptr<SourceSelector> source_selector_;
  std::shared_ptr<ChunkSelector> chunk_selector_;
  std::shared_ptr<ChunkDeduplicator> deduplicator_;
  std::shared_ptr<CitationGenerator> citation_generator_;
  std::shared_ptr<ContextPackager> packager_;
  std::shared_ptr<StorageRegistry> storage_registry_;
  std::shared_ptr<EnrichmentProvider> enrichment_;
  std::shared_ptr<pipeline::KnowledgePipelineRegistry> pipeline_registry_;
  std::shared_ptr<contracts::RetrieverRegistry> retriever_registry_;
  std::shared_ptr<foundation::resilience::CircuitBreakerRegistry> circuit_breaker_registry_;
  pipeline::SearchRetrievalPolicy retrieval_policy_;
  std::shared_ptr<planning::QueryPlanner> query_planner_;
  std::shared_ptr<planning::RetrievalPlanner> retrieval_planner_;
  std::shared_ptr<KnowledgeRetrievalStrategy> retrieval_strategy_;
  std::shared_ptr<processing::ResultPostProcessingPipeline> post_processor_;
  std::shared_ptr<context::KnowledgeContextBuilder> context_builder_;
  std::shared_ptr<context::KnowledgeSessionManager> session_manager_;
  std::shared_ptr<integration::KnowledgeCacheIntegration> cache_integration_;
  std::shared_ptr<integration::KnowledgeDomainMetrics> domain_metrics_;
  std::shared_ptr<policies::CitationFormatter> citation_formatter_;
  std::shared_ptr<policies::SourceSelectionExecutor> source_executor_;
  std::shared_ptr<foundation::cache::CacheProvider> cache_provider_;
  std::optional<double> cache_ttl_;
  std::shared_ptr<SearchFallbackChain> fallback_chain_;
  std::shared_ptr<KnowledgeObservability> observability_;
  std::shared_ptr<KnowledgeCacheInvalidator> cache_invalidator_;
  std::shared_ptr<providers::LLMProvider> graph_provider_;
  std::shared_ptr<GraphStore> graph_store_;
};

}  // namespace korvel::runtime::knowledge
