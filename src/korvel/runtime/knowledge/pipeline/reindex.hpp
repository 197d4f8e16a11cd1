// The knowledge re-index path: one `KnowledgeReindexRequest` takes a registered source through
// its lifecycle again, answered as a `PipelineResult` whose `data` is the
// `KnowledgeReindexResult`'s value form.
//
// Only a source in "ready" or "failed" is accepted; it is stored as "indexing", its live chunk
// records are loaded (parents, soft-deleted chunks and map-shaped values stay out) and, with
// `re_embed` and an embedder, embedded again in one batch whose size is checked before the first
// write; each chunk then gets its new vector in the "vector" store (when registered) and in its
// record, under that chunk's lock and only while the stored chunk is still the one embedded (a
// chunk deleted or updated meanwhile is left as its writer left it and not counted); a chunk's two
// writes are one landing (async/landing.hpp): a caller cancelled meanwhile gets CancelledError once
// they have landed, within the landing's bound, and no later chunk is written. The source is
// stored "ready" with a fresh `indexed_at`, its cache entries and the tenant's cached query results
// are invalidated, and "knowledge.reindexed" is emitted when an emitter is set (a listener's error
// is logged: the re-index stands). The keyword index follows the content store's writes by itself.
//
// Every ordinary error comes back as a failed result whose metadata "result" is the failed
// `KnowledgeReindexResult`. A refused request leaves the source as it was; a run that fails
// after storing "indexing" stores the source "failed". Runs on one (tenant, source) in this
// process wait for each other, as do an ingest of the source and a delete's
// forgetting of its hashes (one source lock, whichever pipeline object holds it).
// A CancelledError a step raised while nobody cancelled the caller fails the run like any error;
// a cancel of the caller propagates and leaves the last state stored.
//
//   auto storage = std::make_shared<StorageRegistry>();
//   storage->register_("metadata", std::make_shared<InMemoryMetadataStore>());
//   storage->register_("content", std::make_shared<InMemoryContentStore>());
//   ReindexPipeline reindex({.storage = storage});
//   PipelineResult answer =
//       co_await reindex.execute(KnowledgeReindexRequest{.source_id = "s1", .re_embed = true});
//   answer.error;   // "Knowledge source 's1' not found" until "s1" is registered
#pragma once

#include <any>
#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/record.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/pipeline/registry.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge::pipeline {

// The name of the re-index module's logger.
inline constexpr std::string_view REINDEX_LOGGER = "korvel.runtime.knowledge.pipeline.reindex";

struct KnowledgeReindexRequest {
  std::string source_id{};
  bool re_embed = false;  // embed the source's chunks again
  std::optional<std::string> tenant{};
};
BOOST_DESCRIBE_STRUCT(KnowledgeReindexRequest, (), (source_id, re_embed, tenant))
KORVEL_RECORD_EQUALITY(KnowledgeReindexRequest)

struct KnowledgeReindexResult {
  // The live chunk records of the source, less those deleted or updated during the run; 0 on
  // failure.
  std::int64_t chunks_reindexed = 0;
  double latency_ms = 0.0;  // monotonic
  std::optional<std::string> error{};
  bool operator==(const KnowledgeReindexResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnowledgeReindexResult, (), (chunks_reindexed, latency_ms, error))

// A chunk record of the source with the key the content store holds it under.
struct StoredChunk {
  std::string key{};
  std::shared_ptr<const contracts::KnowledgeChunk> chunk{};
};

// The collaborators of a re-index pipeline: `storage` is required (its "metadata" and "content"
// stores, and "vector" when present). Without an embedder nothing is re-embedded; without an
// emitter or invalidator, no event or invalidation. A run holds its source's knowledge-source
// lock of `RecordLocks` throughout, and each chunk's knowledge-chunk lock, as the update, delete
// and ingest pipelines do, while it writes the chunk, so none undoes another's write:
// `record_locks`, when given, must be of knowledge chunks (else ValueError); absent, a handle of
// the pipeline's own.
struct ReindexPipelineOptions {
  std::shared_ptr<StorageRegistry> storage{};
  std::shared_ptr<events::EventEmitter> event_emitter{};
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
  std::shared_ptr<KnowledgeCacheInvalidator> cache_invalidator{};
  std::shared_ptr<memory::pipeline::RecordLocks> record_locks{};
};

class ReindexPipeline : public KnowledgePipeline {
 public:
  // TypeError "storage must not be null".
  explicit ReindexPipeline(ReindexPipelineOptions options);

  // The re-index of a KnowledgeReindexRequest; a failed result "Invalid request type",
  // touching nothing, for anything else.
  async::Task<PipelineResult> execute(std::any request) override;
  // Never raises an ordinary error. Success carries metadata "chunks_reindexed".
  async::Task<PipelineResult> execute(KnowledgeReindexRequest request);

  const ReindexPipelineOptions& collaborators() const noexcept { return options_; }

  // The steps, for callers that compose their own re-index. Each raises what its collaborators
  // raise. `request` and `chunks` must stay valid until the step completes (await it at once).

  // The stored source. KnowledgeSourceNotFoundError when the metadata store holds no source
  // record under the id; the parse's ValueError for a state text that names no state;
  // InvalidStateTransitionError "<state> → indexing" unless it is "ready" or "failed".
  static async::Task<contracts::KnowledgeSource> validate(
      std::shared_ptr<StorageProvider> metadata_store, const KnowledgeReindexRequest& request);
  static async::Task<void> mark_indexing(std::shared_ptr<StorageProvider> metadata_store,
                                         contracts::KnowledgeSource& source,
                                         std::optional<std::string> tenant);
  // The source's chunk records in store order, parents and soft-deleted chunks left out.
  static async::Task<std::vector<StoredChunk>> load_chunks(
      std::shared_ptr<StorageProvider> content_store, std::string source_id,
      std::optional<std::string> tenant);
  // One `batch` call for all texts; nothing is written unless it answers one finite vector per
  // chunk (ValueError). Then per chunk, holding its lock and only if the stored chunk still has
  // the embedded content and is not deleted, the vector (when a "vector" store is registered),
  // then the record carrying it. Answers how many chunks were skipped as changed meanwhile.
  async::Task<std::size_t> re_embed(const std::vector<StoredChunk>& chunks,
                                    std::optional<std::string> tenant);
  static async::Task<void> mark_ready(std::shared_ptr<StorageProvider> metadata_store,
                                      contracts::KnowledgeSource& source,
                                      std::optional<std::string> tenant);
  // Stores the source "failed", whatever state it holds; logs, never raises, an ordinary error.
  async::Task<void> handle_failure(std::string source_id, std::optional<std::string> tenant);

 private:
  async::Task<KnowledgeReindexResult> run(const KnowledgeReindexRequest& request, double start_ms,
                                          bool& marked_indexing);

  ReindexPipelineOptions options_;
  // (tenant, source id): the locks an ingest and a delete's forgetting take too.
  memory::pipeline::RecordLocks source_locks_{memory::pipeline::LockScope::KNOWLEDGE_SOURCE};
};

}  // namespace korvel::runtime::knowledge::pipeline
