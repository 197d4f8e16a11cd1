#include "korvel/runtime/knowledge/pipeline/reindex.hpp"

#include <exception>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/landing.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/errors.hpp"
#include "korvel/runtime/knowledge/lifecycle.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/chunk_values.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/source_steps.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/vectors.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::pipeline {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;

namespace {

std::shared_ptr<logging::NamedLogger> log() { return logging::get_named_logger(REINDEX_LOGGER); }

const KnowledgeSource* source_in(const std::optional<StoredValue>& held) {
  if (!held) return nullptr;
  const auto* source = std::get_if<std::shared_ptr<const KnowledgeSource>>(&*held);
  return source ? source->get() : nullptr;
}

// The chunk's new vector (when a vector store is registered), then its record carrying it: one
// landing, under the chunk's lock its caller holds, so a cut never keeps a vector beside the record
// it replaced.
async::Task<void> refile_chunk(std::shared_ptr<StorageProvider> content_store,
                               std::shared_ptr<StorageProvider> vector_store, std::string key,
                               std::shared_ptr<const KnowledgeChunk> record,
                               std::optional<std::string> tenant) {
  if (vector_store) {
    co_await internal::write_vector(*vector_store, key, Embedding(record, &record->embedding),
                                    record, tenant);
  }
  co_await content_store->store(std::move(key), std::move(record), std::nullopt, std::move(tenant));
}

async::Task<void> store_source(StorageProvider& metadata_store, const KnowledgeSource& source,
                               std::optional<std::string> tenant) {
  co_await metadata_store.store(source.id, std::make_shared<const KnowledgeSource>(source),
                                std::nullopt, std::move(tenant));
}

// Whether the stored record is still a live chunk with the content that was embedded.
bool still_as_loaded(const std::optional<StoredValue>& held, const KnowledgeChunk& loaded) {
  if (!held) return false;
  const auto* current = std::get_if<std::shared_ptr<const KnowledgeChunk>>(&*held);
  if (!current || !*current) return false;
  return (*current)->content == loaded.content &&
         !internal::flag_set((*current)->metadata, contracts::DELETED_MARKER);
}

}  // namespace

ReindexPipeline::ReindexPipeline(ReindexPipelineOptions options) : options_(std::move(options)) {
  if (!options_.storage) throw TypeError("storage must not be null");
  options_.record_locks = memory::pipeline::RecordLocks::of_scope(
      std::move(options_.record_locks), memory::pipeline::LockScope::KNOWLEDGE_CHUNK,
      "record_locks");
}

async::Task<PipelineResult> ReindexPipeline::execute(std::any request) {
  auto* reindex_request = std::any_cast<KnowledgeReindexRequest>(&request);
  if (!reindex_request) co_return PipelineResult::fail("Invalid request type");
  co_return co_await execute(std::move(*reindex_request));
}

async::Task<PipelineResult> ReindexPipeline::execute(KnowledgeReindexRequest request) {
  const double start_ms = host::monotonic_ms();
  bool marked_indexing = false;
  std::optional<std::string> failure;
  KnowledgeReindexResult result;
  {
    std::optional<memory::pipeline::RecordLocks::Held> held;
    async::CancelMark mark;
    try {
      // A second run on the source waits here rather than finding "indexing" and failing it.
      held.emplace(co_await source_locks_.hold(resolve_tenant(request.tenant), request.source_id));
      result = co_await run(request, start_ms, marked_indexing);
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (const async::CancelledError& cancelled) {
      if (mark.caller_cancelled()) throw;  // the caller's cancel: pass it on
      failure = cancelled.message();
    }
    if (failure && marked_indexing) co_await handle_failure(request.source_id, request.tenant);
  }
  if (failure) {
    const KnowledgeReindexResult failed{
        .chunks_reindexed = 0, .latency_ms = host::monotonic_ms() - start_ms, .error = failure};
    co_return PipelineResult::fail(*failure, Value{{"result", host::to_value(failed)}});
  }
  if (options_.event_emitter) {
    Value payload{{"source_id", request.source_id},
                  {"chunks_reindexed", result.chunks_reindexed},
                  {"latency_ms", result.latency_ms},
                  {"re_embed", request.re_embed}};
    // The source is re-indexed and "ready": a listener's error cannot undo that.
    co_await internal::announce(*options_.event_emitter, "knowledge.reindexed", std::move(payload),
                                log(), request.source_id, "re-index");
  }
  co_return PipelineResult::ok(host::to_value(result),
                               Value{{"chunks_reindexed", result.chunks_reindexed}});
}

async::Task<KnowledgeReindexResult> ReindexPipeline::run(const KnowledgeReindexRequest& request,
                                                         double start_ms, bool& marked_indexing) {
  std::shared_ptr<StorageProvider> metadata_store = options_.storage->get("metadata");
  std::shared_ptr<StorageProvider> content_store = options_.storage->get("content");
  KnowledgeSource source = co_await validate(metadata_store, request);
  co_await mark_indexing(metadata_store, source, request.tenant);
  marked_indexing = true;
  const std::vector<StoredChunk> chunks =
      co_await load_chunks(content_store, request.source_id, request.tenant);
  const std::size_t skipped = request.re_embed ? co_await re_embed(chunks, request.tenant) : 0;
  log()->info("Rebuilding text index for source " + request.source_id);
  log()->info("Rebuilding vector index for source " + request.source_id);
  co_await mark_ready(metadata_store, source, request.tenant);
  if (options_.cache_invalidator) {
    co_await options_.cache_invalidator->on_reindex(request.source_id, request.tenant);
  }
  log()->info("Reindex complete for source " + source.id);
  co_return KnowledgeReindexResult{
      .chunks_reindexed = static_cast<std::int64_t>(chunks.size() - skipped),
      .latency_ms = host::monotonic_ms() - start_ms};
}

async::Task<KnowledgeSource> ReindexPipeline::validate(
    std::shared_ptr<StorageProvider> metadata_store, const KnowledgeReindexRequest& request) {
  std::optional<StoredValue> held = co_await metadata_store->get(request.source_id, request.tenant);
  const KnowledgeSource* source = source_in(held);
  if (!source) throw KnowledgeSourceNotFoundError(request.source_id);
  const auto state = host::parse<KnowledgeSourceState>(source->state);
  if (state != KnowledgeSourceState::READY && state != KnowledgeSourceState::FAILED) {
    throw InvalidStateTransitionError(source->state,
                                      host::to_string(KnowledgeSourceState::INDEXING));
  }
  co_return *source;
}

async::Task<void> ReindexPipeline::mark_indexing(std::shared_ptr<StorageProvider> metadata_store,
                                                 KnowledgeSource& source,
                                                 std::optional<std::string> tenant) {
  validate_state_transition(host::parse<KnowledgeSourceState>(source.state),
                            KnowledgeSourceState::INDEXING);
  source.state = host::to_string(KnowledgeSourceState::INDEXING);
  co_await store_source(*metadata_store, source, std::move(tenant));
}

async::Task<std::vector<StoredChunk>> ReindexPipeline::load_chunks(
    std::shared_ptr<StorageProvider> content_store, std::string source_id,
    std::optional<std::string> tenant) {
  std::vector<StoredChunk> chunks;
  for (auto& [key, value] : co_await content_store->items(std::move(tenant))) {
    auto* record = std::get_if<std::shared_ptr<const KnowledgeChunk>>(&value);
    if (!record || !*record || (*record)->source_id != source_id) continue;
    // Parents are not searched by vector and deleted chunks not at all: neither gets one.
    const Value& metadata = (*record)->metadata;
    if (internal::flag_set(metadata, contracts::PARENT_MARKER) ||
        internal::flag_set(metadata, contracts::DELETED_MARKER)) {
      continue;
    }
    chunks.push_back({std::move(key), std::move(*record)});
  }
  co_return chunks;
}

async::Task<std::size_t> ReindexPipeline::re_embed(const std::vector<StoredChunk>& chunks,
                                                   std::optional<std::string> tenant) {
  if (!options_.embedder || chunks.empty()) co_return 0;
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (const StoredChunk& stored : chunks) texts.push_back(stored.chunk->content);
  std::vector<std::vector<double>> vectors = co_await options_.embedder->batch(std::move(texts));
  internal::check_batch(vectors, chunks.size(),
                        [&](std::size_t i) -> std::string_view { return chunks[i].chunk->id; });
  std::shared_ptr<StorageProvider> vector_store;
  try {
    vector_store = options_.storage->get("vector");
  } catch (const KeyError&) {
    // No vector store: the records alone carry the new vectors.
  }
  std::shared_ptr<StorageProvider> content_store = options_.storage->get("content");
  const std::string lock_tenant = resolve_tenant(tenant);
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    memory::pipeline::RecordLocks::Held held =
        co_await options_.record_locks->hold(lock_tenant, chunks[i].key);
    if (!still_as_loaded(co_await content_store->get(chunks[i].key, tenant), *chunks[i].chunk)) {
      ++skipped;  // deleted or rewritten while embedding: its writer's record stands
      continue;
    }
    async::Landing landing;
    co_await landing.run(
        refile_chunk(content_store, vector_store, chunks[i].key,
                     std::make_shared<const KnowledgeChunk>(
                         internal::with_embedding(*chunks[i].chunk, std::move(vectors[i]))),
                     tenant));
  }
  co_return skipped;
}

async::Task<void> ReindexPipeline::mark_ready(std::shared_ptr<StorageProvider> metadata_store,
                                              KnowledgeSource& source,
                                              std::optional<std::string> tenant) {
  source.state = host::to_string(KnowledgeSourceState::READY);
  source.indexed_at = host::now_utc();
  co_await store_source(*metadata_store, source, std::move(tenant));
}

async::Task<void> ReindexPipeline::handle_failure(std::string source_id,
                                                  std::optional<std::string> tenant) {
  // Whatever state the run left: "indexing", or "ready" when the cache invalidation failed.
  co_await internal::mark_source_failed(*options_.storage, std::move(source_id), std::move(tenant),
                                        log());
}

}  // namespace korvel::runtime::knowledge::pipeline
