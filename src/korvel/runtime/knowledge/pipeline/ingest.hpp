// The knowledge write path: one `KnowledgeIngestRequest` (the documents of one source) becomes
// stored, searchable chunks, answered as a `PipelineResult` whose `data` is the
// `KnowledgeIngestResult`'s value form.
//
// An ingest checks the request, registers the source ("pending", then "indexing"), cuts the
// documents ("fixed_size" windows, "recursive", "markdown_header" or "semantic" segments, all
// sizes in code points) and takes one persistence path: parent/child when a child chunk size is
// set (children enriched, embedded and stored with their parents), incremental when a record
// manager is set (only new or changed chunks embedded and written, vanished ones deleted), else
// plain (enriched, embedded in one batch, de-duplicated by text, stored). Graph extraction
// follows on the last two paths when a graph store and an extractor are set; a failure there is
// a warning. Then the caches are invalidated, the source is marked "ready" with its counts and
// "knowledge.ingested" is emitted when an emitter is set. A chunk's write and its vector's (and a
// vanished chunk's two deletes) are one landing (async/landing.hpp): a cancel of the caller, or
// the loop's end, lets the pair in flight land, within the landing's bound, before the ingest
// raises, and writes no later chunk; the chunks that landed are counted for the source first, in
// a landing with a bound of its own: a cut ingest raises within twice the landing's bound. On the
// plain and parent/child paths an ingest that finds a chunk of its own stored before takes the
// source's counts from what the content store holds for the source (when it lists its keys): an
// ingest cut or failed after its chunks landed, whose counts never reached the source, is counted
// whole by the same ingest asked again.
//
// `execute` always answers: any ordinary error becomes a failed result, and a source this
// request had moved to "indexing" is marked "failed", and so for a CancelledError a step raised
// while nobody cancelled the caller; a cancel of the caller propagates. The enrichment
// provider runs synchronously on the loop: a heavy provider should offload its own work.
//
//   auto storage = std::make_shared<StorageRegistry>();
//   storage->register_("metadata", std::make_shared<InMemoryMetadataStore>());
//   storage->register_("content", std::make_shared<InMemoryContentStore>());
//   storage->register_("vector", std::make_shared<InMemoryVectorStore>());
//   storage->register_("binary", std::make_shared<InMemoryBinaryStore>());
//   IngestPipeline ingest({.storage = storage,
//                          .enrichment = std::make_shared<BasicEnrichmentProvider>()});
//   PipelineResult answer = co_await ingest.execute(KnowledgeIngestRequest{
//       .documents = {Value{{"id", "d1"}, {"content", "Tea is a drink."}}}, .source_id = "s1"});
//   auto result = host::from_value<KnowledgeIngestResult>(answer.data);   // 1 chunk, "s1:d1:0"
#pragma once

#include <any>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/enrichment.hpp"
#include "korvel/runtime/knowledge/graph_extraction.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/pipeline/registry.hpp"
#include "korvel/runtime/knowledge/storage.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge::pipeline {

// The name of the ingest module's logger.
inline constexpr std::string_view INGEST_LOGGER = "korvel.runtime.knowledge.pipeline.ingest";

// The documents of one source to ingest. Each document is a map: "content" (text, default
// empty), "id" (any value, its text form enters chunk ids; absent: the first 16 hex digits of
// the content's SHA-256), "title" (text, default `source_title`) and "metadata" (a map copied
// into its chunks' metadata).
struct KnowledgeIngestRequest {
  std::vector<Value> documents{};
  std::string source_id{};
  std::string source_title{};
  std::string source_description{};
  std::string chunk_strategy = "fixed_size";  // or "recursive", "markdown_header", "semantic"
  std::int64_t chunk_size = 500;              // code points; must be positive
  std::int64_t chunk_overlap = 50;            // code points; in [0, chunk_size)
  std::optional<std::string> tenant{};
};
BOOST_DESCRIBE_STRUCT(KnowledgeIngestRequest, (),
                      (documents, source_id, source_title, source_description, chunk_strategy,
                       chunk_size, chunk_overlap, tenant))
KORVEL_RECORD_EQUALITY(KnowledgeIngestRequest)

struct KnowledgeIngestResult {
  std::string source_id{};
  std::int64_t chunks_created = 0;  // the chunks the chosen path stored; 0 on failure
  std::string status{};             // "success" or "failed"
  double latency_ms = 0.0;          // monotonic
  std::optional<std::string> error{};
  bool operator==(const KnowledgeIngestResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnowledgeIngestResult, (),
                      (source_id, chunks_created, status, latency_ms, error))

// The collaborators of an ingest pipeline: `storage` and `enrichment` are required, the rest
// optional (absent: no event, no cache invalidation, empty embeddings, plain persistence, no
// parent/child scheme, no graph extraction). Every path writes (or, incrementally, removes) each
// chunk holding its knowledge-chunk lock of `RecordLocks`, keyed (tenant, chunk id), the one the
// update, delete and re-index hold from their read of the chunk to their write: none of them
// writes back a chunk read before the ingest wrote it, nor removes the vector the ingest wrote.
// Every ingest also holds its source's knowledge-source lock, keyed (tenant, source id), from its
// read of the source's record to its last write of it (the mark "ready" or "failed"), and so, on
// the incremental path, across its read and write of the remembered hashes: two ingests of one
// source run one after the other (neither's counts are lost), a re-index of the source runs
// before or after it, and a delete forgetting keys of the source (which takes the same lock)
// neither writes back hashes read before the ingest's nor has its forgetting overwritten by
// them. A source's lock is taken before a chunk's, never after. `source_locks` and `record_locks`,
// when given, must be of knowledge sources and knowledge chunks (else ValueError); absent, handles
// of the pipeline's own, onto the same locks.
struct IngestPipelineOptions {
  std::shared_ptr<StorageRegistry> storage{};
  std::shared_ptr<EnrichmentProvider> enrichment{};
  std::shared_ptr<events::EventEmitter> event_emitter{};
  std::shared_ptr<KnowledgeCacheInvalidator> cache_invalidator{};
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
  std::shared_ptr<RecordManager> record_manager{};
  std::optional<std::int64_t> child_chunk_size{};  // code points per child
  std::shared_ptr<GraphStore> graph_store{};
  std::shared_ptr<GraphExtractor> graph_extractor{};
  std::shared_ptr<memory::pipeline::RecordLocks> source_locks{};
  std::shared_ptr<memory::pipeline::RecordLocks> record_locks{};
};

// What the plain and parent/child paths tell the source counts: the stored chunk ids that were
// not stored before this request, and the documents they came from.
struct NewChunkTally {
  std::int64_t chunks = 0;
  std::set<std::string> documents{};  // text forms of the documents' ids
  std::set<std::string> known{};      // documents with a chunk stored before, which never count
};

class IngestPipeline : public KnowledgePipeline {
 public:
  // TypeError "storage must not be null" / "enrichment must not be null".
  explicit IngestPipeline(IngestPipelineOptions options);

  // `request` must hold a KnowledgeIngestRequest (TypeError otherwise).
  async::Task<PipelineResult> execute(std::any request) override;
  // The ingest of `request`. Never raises an ordinary error.
  async::Task<PipelineResult> execute(KnowledgeIngestRequest request);

  const IngestPipelineOptions& collaborators() const noexcept { return options_; }

  // The steps, for callers that compose their own ingest. Each raises what its collaborators
  // raise.

  // ValueError "Documents list must not be empty", "source_id is required", or naming the
  // `chunk_size`, `chunk_overlap` or `chunk_strategy` that cannot be used.
  static void validate(const KnowledgeIngestRequest& request);
  // Stores a new record for the source as "pending" (count, metadata and creation time carried
  // over from a stored one), then as "indexing"; returns it.
  async::Task<contracts::KnowledgeSource> register_source(
      std::shared_ptr<StorageProvider> metadata_store, const KnowledgeIngestRequest& request);
  // The chunks of every document by the request's strategy ("semantic" excepted), numbered
  // across the request; ids "<source_id>:<document id>:<n>". An unknown strategy gives one
  // chunk per document. TypeError for a document that is no map or fields of the wrong kind.
  static std::vector<contracts::KnowledgeChunk> chunk(const KnowledgeIngestRequest& request);
  // The same with `semantic_split` per document; one embedder call per document at most.
  async::Task<std::vector<contracts::KnowledgeChunk>> semantic_chunk(
      const KnowledgeIngestRequest& request);
  static std::vector<std::string> apply_overlap(std::vector<std::string> segments,
                                                std::int64_t overlap);
  static std::vector<std::string> recursive_split(std::string_view text, std::int64_t max_size);
  static std::vector<std::string> markdown_header_split(std::string_view text,
                                                        std::int64_t max_size);
  // Sentences grouped while neighbours stay within `breakpoint_distance` (1 − cosine) and
  // `max_size`, a sentence longer than `max_size` first cut as `recursive_split` cuts it (the
  // embedder sees its pieces); `recursive_split` without an embedder or with fewer than two
  // sentences.
  async::Task<std::vector<std::string>> semantic_split(std::string text, std::int64_t max_size,
                                                       double breakpoint_distance = 0.5);
  std::vector<EnrichedChunk> enrich(const std::vector<contracts::KnowledgeChunk>& chunks);
  // `chunks` must stay valid until it completes (await it at once).
  // Sets every chunk's embedding from one `batch` call (empty without an embedder or chunks).
  // ValueError when the vector count differs from the chunk count or a value is not finite.
  async::Task<void> embed(std::vector<EnrichedChunk>& chunks);
  // The chunks whose exact text (SHA-256) comes first in the list, in order.
  static std::vector<EnrichedChunk> deduplicate(std::vector<EnrichedChunk> chunks);
  // Each chunk to the content store and, with a non-empty embedding, to the "vector" store;
  // then the joined texts to the "binary" store under the first chunk's source id. With
  // `tally`, counts the ids the content store did not hold before.
  async::Task<void> persist(std::shared_ptr<StorageProvider> content_store,
                            std::vector<EnrichedChunk> chunks, std::optional<std::string> tenant,
                            NewChunkTally* tally = nullptr);
  // Embeds and writes only new or changed chunks, deletes vanished ones, rewrites the blob and
  // last replaces the source's remembered hashes. A chunk is unchanged while its remembered hash
  // matches and the content store still holds its chunk (a record or a map) live with the same
  // text and source (an update or a delete since, another source's chunk under its id, or stores
  // that lost it, make it written again). The number of distinct chunk ids.
  async::Task<std::int64_t> incremental_persist(std::shared_ptr<RecordManager> record_manager,
                                                std::shared_ptr<StorageProvider> content_store,
                                                std::string source_id,
                                                std::vector<EnrichedChunk> chunks,
                                                std::optional<std::string> tenant);
  // Children cut from the parents, enriched, embedded and stored after the parents (flagged
  // "is_parent"); the parents' texts to the "binary" store. The number of children.
  async::Task<std::int64_t> parent_aware_ingest(std::shared_ptr<StorageProvider> content_store,
                                                std::vector<contracts::KnowledgeChunk> parents,
                                                std::int64_t child_size,
                                                std::optional<std::string> tenant,
                                                NewChunkTally* tally = nullptr);
  // Feeds the graph store; an ordinary error is logged as a warning and swallowed.
  // `chunks` must stay valid until it completes (await it at once).
  async::Task<void> extract_graph(const std::vector<EnrichedChunk>& chunks,
                                  std::optional<std::string> tenant);
  async::Task<void> mark_ready(std::shared_ptr<StorageProvider> metadata_store,
                               contracts::KnowledgeSource& source,
                               std::optional<std::string> tenant);
  // Marks the stored source "failed"; logs, never raises, an ordinary error of its own.
  async::Task<void> handle_failure(std::string source_id, std::optional<std::string> tenant);

 protected:
  // Called with the source once it is ready; does nothing here.
  virtual void notify(const contracts::KnowledgeSource& source);

 private:
  async::Task<KnowledgeIngestResult> run(const KnowledgeIngestRequest& request, double start_ms,
                                         bool& registered);

  IngestPipelineOptions options_;
};

}  // namespace korvel::runtime::knowledge::pipeline
