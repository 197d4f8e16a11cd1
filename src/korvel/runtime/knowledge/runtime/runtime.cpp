#include "korvel/runtime/knowledge/runtime/runtime.hpp"

#include <exception>
#include <set>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/runtime/knowledge/citation.hpp"
#include "korvel/runtime/knowledge/cross_encoder.hpp"
#include "korvel/runtime/knowledge/graph_extraction.hpp"
#include "korvel/runtime/knowledge/graph_retrieval.hpp"
#include "korvel/runtime/knowledge/lifecycle.hpp"
#include "korvel/runtime/knowledge/multi_query.hpp"
#include "korvel/runtime/knowledge/packaging.hpp"
#include "korvel/runtime/knowledge/parent_document.hpp"
#include "korvel/runtime/knowledge/reranking.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "korvel/runtime/knowledge/runtime/internal/documents.hpp"

namespace korvel::runtime::knowledge {
namespace {

using pipeline::KnowledgeOperation;

template <class T>
std::shared_ptr<T> or_new(std::shared_ptr<T> given) {
  return given ? std::move(given) : std::make_shared<T>();
}

template <class T, class Default>
std::shared_ptr<T> or_default(std::shared_ptr<T> given) {
  return given ? std::move(given) : std::make_shared<Default>();
}

// The chunk `store` holds under `chunk_id` in `tenant`, or absent.
async::Task<std::optional<contracts::KnowledgeChunk>> stored_chunk(
    std::shared_ptr<StorageProvider> store, std::string chunk_id,
    std::optional<std::string> tenant) {
  std::optional<StoredValue> held = co_await store->get(std::move(chunk_id), std::move(tenant));
  if (!held) co_return std::nullopt;
  const contracts::KnowledgeChunk* chunk = internal::chunk_in(*held);
  if (!chunk) co_return std::nullopt;
  co_return *chunk;
}

// The content store's lookup, bound to the store the registry holds now.
ChunkLookup content_lookup(const StorageRegistry& storage) {
  std::shared_ptr<StorageProvider> store = storage.get("content");
  return [store](std::string chunk_id, std::optional<std::string> tenant) {
    return stored_chunk(store, std::move(chunk_id), std::move(tenant));
  };
}

const char* operation_title(KnowledgeOperation operation) {
  switch (operation) {
    case KnowledgeOperation::INGEST:
      return "Ingest";
    case KnowledgeOperation::UPDATE:
      return "Update";
    case KnowledgeOperation::DELETE:
      return "Delete";
    case KnowledgeOperation::REINDEX:
      return "Reindex";
    case KnowledgeOperation::SEARCH:
      return "Search";
  }
  return "Unknown";
}

// The result's `data` as `T`, or RuntimeError "<Title> failed: <error>".
template <class T>
T data_or_failure(pipeline::PipelineResult result, KnowledgeOperation operation) {
  if (!result.success) {
    throw RuntimeError(std::string(operation_title(operation)) +
                       " failed: " + result.error.value_or(""));
  }
  return host::from_value<T>(result.data);
}

// The `data` of what `maintenance` answers for `request`, as `T`.
template <class T>
async::Task<T> run_maintenance(std::shared_ptr<pipeline::KnowledgePipeline> maintenance,
                               std::any request, KnowledgeOperation operation) {
  pipeline::PipelineResult result = co_await maintenance->execute(std::move(request));
  co_return data_or_failure<T>(std::move(result), operation);
}

constexpr std::string_view PARENT_WITHOUT_CHILD_SIZE =
    "enable_parent_document=True but child_chunk_size is unset: ingest will not stamp "
    "parent_id, so parent_document retrieval silently falls back to returning child chunks "
    "themselves. Set child_chunk_size to enable parent expansion.";

}  // namespace

KnowledgeRuntime::KnowledgeRuntime(KnowledgeRuntimeOptions options)
    : embedder_(std::move(options.embedder)),
      loader_registry_(std::move(options.loader_registry)),
      loader_options_(std::move(options.loader_options)),
      child_chunk_size_(options.child_chunk_size),
      record_manager_(std::move(options.record_manager)),
      knowledge_registry_(or_new(std::move(options.knowledge_registry))),
      strategy_registry_(or_new(std::move(options.strategy_registry))),
      reranker_registry_(or_new(std::move(options.reranker_registry))),
      source_selector_(or_new(std::move(options.source_selector))),
      chunk_selector_(or_new(std::move(options.chunk_selector))),
      deduplicator_(or_new(std::move(options.deduplicator))),
      citation_generator_(or_default<CitationGenerator, CitationGeneratorImpl>(
          std::move(options.citation_generator))),
      packager_(or_default<ContextPackager, ContextPackagerImpl>(std::move(options.packager))),
      storage_registry_(or_new(std::move(options.storage_registry))),
      enrichment_(
          or_default<EnrichmentProvider, BasicEnrichmentProvider>(std::move(options.enrichment))),
      pipeline_registry_(or_new(std::move(options.pipeline_registry))),
      retriever_registry_(or_new(std::move(options.retriever_registry))),
      circuit_breaker_registry_(or_new(std::move(options.circuit_breaker_registry))),
      retrieval_policy_(options.retrieval_policy),
      query_planner_(or_default<planning::QueryPlanner, planning::RuleKnowledgePlanner>(
          std::move(options.query_planner))),
      retrieval_planner_(
          or_default<planning::RetrievalPlanner, planning::RuleBasedRetrievalPlanner>(
              std::move(options.retrieval_planner))),
      retrieval_strategy_(std::move(options.retrieval_strategy)),
      post_processor_(std::move(options.post_processor)),
      context_builder_(
          or_default<context::KnowledgeContextBuilder, context::DefaultKnowledgeContextBuilder>(
              std::move(options.context_builder))),
      session_manager_(
          or_default<context::KnowledgeSessionManager, context::InMemoryKnowledgeSessionManager>(
              std::move(options.session_manager))),
      cache_integration_(std::move(options.cache_integration)),
      domain_metrics_(or_new(std::move(options.domain_metrics))),
      citation_formatter_(
          or_default<policies::CitationFormatter, policies::DefaultCitationFormatter>(
              std::move(options.citation_formatter))),
      source_executor_(std::move(options.source_executor)),
      cache_provider_(std::move(options.cache_provider)),
      cache_ttl_(options.cache_ttl),
      fallback_chain_(std::move(options.fallback_chain)),
      observability_(or_new(std::move(options.observability))),
      cache_invalidator_(cache_provider_
                             ? std::make_shared<KnowledgeCacheInvalidator>(cache_provider_)
                             : nullptr) {
  register_retrievers(options);
  graph_provider_ = options.graph_provider;
  graph_store_ = options.graph_store;
  if (graph_provider_ && graph_store_ && !strategy_registry_->get("graph")) {
    if (auto hybrid = strategy_registry_->get("hybrid")) {
      strategy_registry_->register_(std::make_shared<GraphRetriever>(
          hybrid, graph_store_, graph_provider_, content_lookup(*storage_registry_)));
    }
  }
  register_pipelines();
}

void KnowledgeRuntime::register_retrievers(const KnowledgeRuntimeOptions& options) {
  if (!strategy_registry_->get("semantic")) {
    strategy_registry_->register_(std::make_shared<SemanticRetriever>(storage_registry_));
  }
  if (!strategy_registry_->get("keyword")) {
    strategy_registry_->register_(std::make_shared<KeywordRetriever>(storage_registry_));
  }
  if (!strategy_registry_->get("hybrid")) {
    strategy_registry_->register_(std::make_shared<HybridRetriever>(storage_registry_));
  }
  if (!reranker_registry_->get("rrf")) {
    reranker_registry_->register_(std::make_shared<RRFReranker>());
  }
  if (options.multi_query_provider && !strategy_registry_->get("multi_query")) {
    if (auto hybrid = strategy_registry_->get("hybrid")) {
      MultiQueryOptions multi_query;
      if (embedder_) multi_query.embedder = std::make_shared<ProviderQueryEmbedder>(embedder_);
      strategy_registry_->register_(std::make_shared<MultiQueryRetriever>(
          hybrid, options.multi_query_provider, std::move(multi_query)));
    }
  }
  if (options.enable_cross_encoder && !reranker_registry_->get("cross_encoder")) {
    reranker_registry_->register_(std::make_shared<CrossEncoderReranker>(
        std::string(DEFAULT_CROSS_ENCODER_MODEL), options.cross_encoder_settings));
  }
  if (options.enable_parent_document && !strategy_registry_->get("parent_document")) {
    if (!child_chunk_size_) {
      logging::get_named_logger(RUNTIME_LOGGER)->warning(std::string(PARENT_WITHOUT_CHILD_SIZE));
    }
    if (auto hybrid = strategy_registry_->get("hybrid")) {
      strategy_registry_->register_(
          std::make_shared<ParentDocumentRetriever>(hybrid, content_lookup(*storage_registry_)));
    }
  }
}

void KnowledgeRuntime::register_pipelines() {
  if (pipeline_registry_->contains(KnowledgeOperation::SEARCH)) return;
  const bool graph_active = graph_provider_ != nullptr && graph_store_ != nullptr;
  // Ingest and delete both rewrite a source's remembered hashes: one table orders them. Ingest,
  // update, delete and re-index all rewrite chunks: one table keeps each from undoing another.
  auto source_locks = std::make_shared<memory::pipeline::RecordLocks>(
      memory::pipeline::LockScope::KNOWLEDGE_SOURCE);
  auto chunk_locks =
      std::make_shared<memory::pipeline::RecordLocks>(memory::pipeline::LockScope::KNOWLEDGE_CHUNK);
  pipeline_registry_->register_(
      KnowledgeOperation::INGEST,
      std::make_shared<pipeline::IngestPipeline>(pipeline::IngestPipelineOptions{
          .storage = storage_registry_,
          .enrichment = enrichment_,
          .cache_invalidator = cache_invalidator_,
          .embedder = embedder_,
          .record_manager = record_manager_,
          .child_chunk_size = child_chunk_size_,
          .graph_store = graph_active ? graph_store_ : nullptr,
          .graph_extractor =
              graph_active ? std::make_shared<GraphExtractor>(graph_provider_) : nullptr,
          .source_locks = source_locks,
          .record_locks = chunk_locks}));
  pipeline_registry_->register_(
      KnowledgeOperation::UPDATE,
      std::make_shared<pipeline::UpdatePipeline>(
          pipeline::UpdatePipelineOptions{.storage = storage_registry_,
                                          .embedder = embedder_,
                                          .cache_invalidator = cache_invalidator_,
                                          .record_locks = chunk_locks}));
  pipeline_registry_->register_(
      KnowledgeOperation::DELETE,
      std::make_shared<pipeline::DeletePipeline>(
          pipeline::DeletePipelineOptions{.storage = storage_registry_,
                                          .cache_invalidator = cache_invalidator_,
                                          .record_locks = chunk_locks,
                                          .record_manager = record_manager_,
                                          .source_locks = source_locks}));
  pipeline_registry_->register_(
      KnowledgeOperation::REINDEX,
      std::make_shared<pipeline::ReindexPipeline>(
          pipeline::ReindexPipelineOptions{.storage = storage_registry_,
                                           .embedder = embedder_,
                                           .cache_invalidator = cache_invalidator_,
                                           .record_locks = chunk_locks}));
  pipeline_registry_->register_(
      KnowledgeOperation::SEARCH,
      std::make_shared<pipeline::SearchPipeline>(
          pipeline::SearchPipelineOptions{.knowledge_registry = knowledge_registry_,
                                          .strategy_registry = strategy_registry_,
                                          .reranker_registry = reranker_registry_,
                                          .source_selector = source_selector_,
                                          .chunk_selector = chunk_selector_,
                                          .deduplicator = deduplicator_,
                                          .citation_generator = citation_generator_,
                                          .packager = packager_,
                                          .retriever_registry = retriever_registry_,
                                          .circuit_breaker_registry = circuit_breaker_registry_,
                                          .retrieval_policy = retrieval_policy_,
                                          .query_planner = query_planner_,
                                          .retrieval_planner = retrieval_planner_,
                                          .retrieval_strategy = retrieval_strategy_,
                                          .post_processor = post_processor_,
                                          .context_builder = context_builder_,
                                          .session_manager = session_manager_,
                                          .cache_integration = cache_integration_,
                                          .domain_metrics = domain_metrics_,
                                          .citation_formatter = citation_formatter_,
                                          .source_executor = source_executor_,
                                          .cache_provider = cache_provider_,
                                          .cache_ttl = cache_ttl_,
                                          .fallback_chain = fallback_chain_,
                                          .observability = observability_,
                                          .embedder = embedder_}));
}

std::shared_ptr<pipeline::KnowledgePipeline> KnowledgeRuntime::pipeline_for(
    KnowledgeOperation operation) const {
  auto found = pipeline_registry_->get(operation);
  if (!found) {
    throw RuntimeError(std::string(operation_title(operation)) + " pipeline not registered");
  }
  return found;
}

async::Task<pipeline::KnowledgeIngestResult> KnowledgeRuntime::ingest(
    pipeline::KnowledgeIngestRequest request) {
  auto ingest_pipeline = pipeline_for(KnowledgeOperation::INGEST);
  try {
    request.documents = co_await resolve_documents(std::move(request.documents));
  } catch (const std::exception& error) {
    // The loader's error stays reachable through std::rethrow_if_nested.
    std::throw_with_nested(RuntimeError(std::string("Ingest failed: ") + error.what()));
  }
  std::string source_id = request.source_id;
  std::optional<std::string> tenant = request.tenant;
  auto result = co_await ingest_pipeline->execute(std::any(std::move(request)));
  auto ingested = data_or_failure<pipeline::KnowledgeIngestResult>(std::move(result),
                                                                   KnowledgeOperation::INGEST);
  co_await register_ingested_source(source_id, tenant);
  // A search lists the registered sources: one that listed them before this registration and
  // filed its result after the pipeline's invalidation would keep the new chunks out.
  if (cache_invalidator_) co_await cache_invalidator_->on_ingest(std::move(source_id), tenant);
  co_return ingested;
}

async::Task<std::vector<Value>> KnowledgeRuntime::resolve_documents(std::vector<Value> documents) {
  std::vector<Value> resolved;
  resolved.reserve(documents.size());
  for (Value& document : documents) {
    if (internal::has_content(document)) {
      resolved.push_back(std::move(document));
      continue;
    }
    if (!loader_registry_) {
      loader_registry_ = std::make_shared<loaders::LoaderRegistry>(
          loaders::default_loader_registry(loader_options_));
    }
    // The registry is held for the load, should the runtime's field be read meanwhile.
    std::shared_ptr<loaders::LoaderRegistry> registry = loader_registry_;
    loaders::LoadedDocument loaded = co_await registry->load_spec(document);
    resolved.push_back(internal::resolved_document(document, std::move(loaded)));
  }
  co_return resolved;
}

async::Task<void> KnowledgeRuntime::register_ingested_source(std::string source_id,
                                                             std::optional<std::string> tenant) {
  std::shared_ptr<StorageProvider> metadata;
  try {
    metadata = storage_registry_->get("metadata");
  } catch (const KeyError&) {
    co_return;
  }
  std::optional<StoredValue> held = co_await metadata->get(std::move(source_id), tenant);
  if (!held) co_return;
  if (const auto* source = std::get_if<std::shared_ptr<const contracts::KnowledgeSource>>(&*held);
      source && *source) {
    knowledge_registry_->register_(**source, tenant);
  }
}

async::Task<pipeline::KnowledgeUpdateResult> KnowledgeRuntime::update(
    pipeline::KnowledgeUpdateRequest request) {
  auto found = pipeline_for(KnowledgeOperation::UPDATE);
  co_return co_await run_maintenance<pipeline::KnowledgeUpdateResult>(
      std::move(found), std::any(std::move(request)), KnowledgeOperation::UPDATE);
}

async::Task<pipeline::KnowledgeDeleteResult> KnowledgeRuntime::delete_(
    pipeline::KnowledgeDeleteRequest request) {
  auto found = pipeline_for(KnowledgeOperation::DELETE);
  co_return co_await run_maintenance<pipeline::KnowledgeDeleteResult>(
      std::move(found), std::any(std::move(request)), KnowledgeOperation::DELETE);
}

async::Task<pipeline::KnowledgeReindexResult> KnowledgeRuntime::reindex(
    pipeline::KnowledgeReindexRequest request) {
  auto found = pipeline_for(KnowledgeOperation::REINDEX);
  co_return co_await run_maintenance<pipeline::KnowledgeReindexResult>(
      std::move(found), std::any(std::move(request)), KnowledgeOperation::REINDEX);
}

async::Task<bool> KnowledgeRuntime::delete_source(std::string source_id,
                                                  std::optional<std::string> tenant) {
  if (!knowledge_registry_->get(source_id, tenant)) co_return false;
  co_await delete_(pipeline::KnowledgeDeleteRequest{.source_id = source_id, .tenant = tenant});
  co_await mark_source_deleted(source_id, tenant);
  co_return knowledge_registry_->delete_(source_id, tenant);
}

async::Task<void> KnowledgeRuntime::mark_source_deleted(std::string source_id,
                                                        std::optional<std::string> tenant) {
  std::shared_ptr<StorageProvider> metadata;
  try {
    metadata = storage_registry_->get("metadata");
  } catch (const KeyError&) {
    co_return;
  }
  std::optional<StoredValue> held = co_await metadata->get(source_id, tenant);
  const auto* stored =
      held ? std::get_if<std::shared_ptr<const contracts::KnowledgeSource>>(&*held) : nullptr;
  if (!stored || !*stored) co_return;
  contracts::KnowledgeSource source = **stored;
  source.state = host::to_string(KnowledgeSourceState::DELETED);
  source.updated_at = host::now_utc();
  co_await metadata->store(std::move(source_id),
                           std::make_shared<const contracts::KnowledgeSource>(std::move(source)),
                           std::nullopt, std::move(tenant));
}

async::Task<contracts::KnowledgeRetrievalResult> KnowledgeRuntime::retrieve(
    contracts::KnowledgeRetrievalRequest request, std::optional<Value> context) {
  auto search_pipeline = pipeline_for(KnowledgeOperation::SEARCH);
  pipeline::KnowledgeSearchRequest search_request{
      .query = std::move(request.query),
      .query_embedding = std::move(request.query_embedding),
      .sources = std::move(request.sources),
      .strategy = request.strategy && !request.strategy->empty() ? std::move(*request.strategy)
                                                                 : std::string("hybrid"),
      .reranker = std::move(request.reranker),
      .budget = request.budget,
      .max_chunks = request.max_chunks,
      .tenant = std::move(request.tenant),
      .include_citations = request.include_citations,
      .citation_format = std::move(request.citation_format),
      .similarity_threshold = request.similarity_threshold,
      .filters = std::move(request.filters),
      .context = std::move(context)};
  auto answer = co_await search_pipeline->execute(std::any(std::move(search_request)));
  auto found = data_or_failure<pipeline::KnowledgeSearchResult>(std::move(answer),
                                                                KnowledgeOperation::SEARCH);
  co_return contracts::KnowledgeRetrievalResult{.chunks = std::move(found.chunks),
                                                .total_chunks = found.total_chunks,
                                                .sources = std::move(found.sources),
                                                .query = std::move(found.query),
                                                .budget = found.budget,
                                                .tokens_used = found.tokens_used,
                                                .strategy_used = std::move(found.strategy_used),
                                                .reranker_used = std::move(found.reranker_used),
                                                .latency_ms = found.latency_ms,
                                                .metadata = std::move(found.metadata)};
}

async::Task<std::vector<contracts::KnowledgeChunk>> KnowledgeRuntime::search(
    std::string query, KnowledgeSearchOptions options) {
  contracts::KnowledgeRetrievalRequest request{.query = std::move(query),
                                               .strategy = std::move(options.strategy),
                                               .max_chunks = options.max_results,
                                               .similarity_threshold = options.similarity_threshold,
                                               .tenant = std::move(options.tenant)};
  if (options.budget) request.budget = *options.budget;
  contracts::KnowledgeRetrievalResult result = co_await retrieve(std::move(request));
  co_return std::move(result.chunks);
}

async::Task<std::vector<RagChunk>> KnowledgeRuntime::rag_chunks(std::string query, std::int64_t k,
                                                                RagChunkOptions options) {
  std::vector<contracts::KnowledgeChunk> chunks = co_await search(
      std::move(query),
      {.max_results = k, .tenant = std::move(options.tenant), .budget = options.budget});
  std::vector<RagChunk> out;
  out.reserve(chunks.size());
  for (contracts::KnowledgeChunk& chunk : chunks) {
    out.push_back(RagChunk{.text = std::move(chunk.content),
                           .score = chunk.score,
                           .chunk_id = std::move(chunk.id),
                           .document_id = std::move(chunk.source_id),
                           .metadata = std::move(chunk.metadata)});
  }
  co_return out;
}

std::vector<contracts::KnowledgeSource> KnowledgeRuntime::list_sources(
    const std::optional<std::string>& tenant) const {
  return knowledge_registry_->list_sources(tenant);
}

std::optional<contracts::KnowledgeSource> KnowledgeRuntime::get_source(
    const std::string& source_id, const std::optional<std::string>& tenant) const {
  return knowledge_registry_->get(source_id, tenant);
}

std::vector<contracts::KnowledgeSource> KnowledgeRuntime::resolve_sources(
    const std::optional<std::vector<std::string>>& source_ids,
    const std::optional<std::string>& tenant) const {
  if (!source_ids) return knowledge_registry_->list_sources(tenant);
  std::vector<contracts::KnowledgeSource> found;
  for (const std::string& id : *source_ids) {
    if (auto source = knowledge_registry_->get(id, tenant)) found.push_back(std::move(*source));
  }
  return found;
}

async::Task<contracts::KnowledgeStats> KnowledgeRuntime::stats(std::optional<std::string> tenant) {
  std::vector<contracts::KnowledgeSource> sources = knowledge_registry_->list_sources(tenant);
  contracts::KnowledgeStats totals{.total_sources = static_cast<std::int64_t>(sources.size())};
  std::set<std::string> seen;
  for (const contracts::KnowledgeSource& source : sources) {
    totals.total_chunks += source.chunk_count;
    const Value* documents = host::find_key(source.metadata, "document_count");
    totals.total_documents +=
        documents && documents->is_number_integer() ? documents->get<std::int64_t>() : 1;
    if (seen.insert(source.provider).second) totals.providers.push_back(source.provider);
  }
  co_return totals;
}

std::shared_ptr<StorageProvider> KnowledgeRuntime::content_store() const {
  return storage_registry_->get("content");
}

}  // namespace korvel::runtime::knowledge
