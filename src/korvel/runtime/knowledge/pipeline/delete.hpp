// The knowledge delete path: one `KnowledgeDeleteRequest` soft-deletes stored chunks, answered as
// a `PipelineResult` whose `data` is the `KnowledgeDeleteResult`'s value form.
//
// Chunks are chosen by source id, else by a metadata filter, else by their keys (the first set
// field decides; the others are ignored), always by the key they are stored under. A chosen
// chunk stays in the content store with its metadata flag "is_deleted" set (a record stays a
// record, citation and embedding included; a map stays a map), which takes it out of the keyword
// index; its vector is removed (unless an ingest wrote the chunk again, live, before the removal:
// see below). A chunk already flagged is neither written nor counted again.
// Then the caches are invalidated (a delete by source drops the source's entries, any other the
// flagged chunks'; each drops the tenant's cached query results) and "knowledge.deleted" is
// emitted when an emitter is set. With a record manager, the flagged chunks' keys are also
// forgotten from their sources' remembered hashes, so an incremental ingest of the same text
// writes them again. The vectors are removed and the keys forgotten source by source (with a
// record manager, holding the source's lock in `source_locks`), each chunk read again and its
// vector removed under its lock, for the chunks still not live then: a chunk an ingest of the
// source wrote again since its flag keeps its vector and its key.
//
// The read, flag and write of each chunk hold that (tenant, chunk id)'s lock, one chunk at a
// time: an update of the chunk running meanwhile either lands before the flag or sees it, so
// the update cannot write the chunk back unflagged.
//
// A knowledge error (a request naming nothing, an unknown source) comes back as a failed result;
// any other error propagates. Nothing is rolled back: chunks flagged before an error stay so.
//
//   auto storage = std::make_shared<StorageRegistry>();
//   storage->register_("metadata", std::make_shared<InMemoryMetadataStore>());
//   storage->register_("content", std::make_shared<InMemoryContentStore>());
//   storage->register_("vector", std::make_shared<InMemoryVectorStore>());
//   DeletePipeline deletes({.storage = storage});
//   KnowledgeDeleteRequest request{.chunk_ids = std::vector<std::string>{"c1"}};
//   PipelineResult answer = co_await deletes.execute(request);
//   auto result = host::from_value<KnowledgeDeleteResult>(answer.data);   // 0 or 1 deleted
#pragma once

#include <any>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/pipeline/registry.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge::pipeline {

// The name of the delete module's logger.
inline constexpr std::string_view DELETE_LOGGER = "korvel.runtime.knowledge.pipeline.delete";

// What to delete: the chunks of `source_id`, else those whose metadata matches `filter` (the
// filter language of `matches`), else the chunks stored under `chunk_ids`. Empty texts, lists
// and maps count as not given; at least one must be given.
struct KnowledgeDeleteRequest {
  std::optional<std::vector<std::string>> chunk_ids{};
  std::optional<std::string> source_id{};
  std::optional<Value> filter{};
  std::optional<std::string> tenant{};
};
BOOST_DESCRIBE_STRUCT(KnowledgeDeleteRequest, (), (chunk_ids, source_id, filter, tenant))
KORVEL_RECORD_EQUALITY(KnowledgeDeleteRequest)

struct KnowledgeDeleteResult {
  std::int64_t deleted_count = 0;  // chunks this run flagged
  double latency_ms = 0.0;         // monotonic, up to the end of cache invalidation
  std::optional<std::string> error{};
  bool operator==(const KnowledgeDeleteResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnowledgeDeleteResult, (), (deleted_count, latency_ms, error))

// The collaborators of a delete pipeline: `storage` is required; without an emitter no event,
// without an invalidator no cache invalidation. Deletes, updates and re-indexes exclude each
// other per chunk by the knowledge-chunk locks of `RecordLocks` (which every ingest holds while
// it writes a chunk), and deletes and incremental ingests per source by its knowledge-source
// locks: `record_locks` and `source_locks`, when given,
// must be of those scopes (else ValueError); absent, handles of the pipeline's own. Give
// `record_manager` the one the ingest pipeline remembers hashes in.
struct DeletePipelineOptions {
  std::shared_ptr<StorageRegistry> storage{};
  std::shared_ptr<events::EventEmitter> event_emitter{};
  std::shared_ptr<KnowledgeCacheInvalidator> cache_invalidator{};
  std::shared_ptr<memory::pipeline::RecordLocks> record_locks{};
  std::shared_ptr<RecordManager> record_manager{};
  std::shared_ptr<memory::pipeline::RecordLocks> source_locks{};
};

class DeletePipeline : public KnowledgePipeline {
 public:
  // TypeError "storage must not be null".
  explicit DeletePipeline(DeletePipelineOptions options);

  // The delete of a KnowledgeDeleteRequest; a failed result "Invalid request type", touching
  // nothing, for anything else.
  async::Task<PipelineResult> execute(std::any request) override;
  // Answers a knowledge error as a failed result with metadata "latency_ms"; success carries
  // metadata "deleted_count" and "latency_ms". Other errors propagate.
  async::Task<PipelineResult> execute(KnowledgeDeleteRequest request);

  const DeletePipelineOptions& collaborators() const noexcept { return options_; }

  // The steps, for callers that compose their own delete. Each raises what its collaborators
  // raise. `request` and `keys` must stay valid until the step completes (await it at once).

  // KnowledgeError "One of chunk_ids, source_id or filter must be provided" (code
  // "DELETE_VALIDATION_ERROR"); KnowledgeSourceNotFoundError for a source the metadata store
  // does not hold.
  async::Task<void> validate(const KnowledgeDeleteRequest& request);
  // Flags the chosen chunks; the keys flagged by this call, in order.
  async::Task<std::vector<std::string>> soft_delete(const KnowledgeDeleteRequest& request);

  // The keys of the chunks whose "source_id" (field or map entry) equals `source_id`, flagged
  // ones included, in store order: the content store's `keys_for_source`, or a walk of every
  // value of a store under "content" that is no `ContentStore`.
  static async::Task<std::vector<std::string>> chunk_keys_for_source(
      std::shared_ptr<StorageProvider> content_store, std::string source_id,
      std::optional<std::string> tenant);
  // The keys of the chunks whose metadata map matches `filter`, in store order. The filter
  // language's ValueError/TypeError for a malformed filter.
  static async::Task<std::vector<std::string>> chunk_keys_for_filter(
      std::shared_ptr<StorageProvider> content_store, Value filter,
      std::optional<std::string> tenant);
  // Deletes the vectors of `keys`; nothing without a "vector" store.
  async::Task<void> remove_from_index(const std::vector<std::string>& keys,
                                      std::optional<std::string> tenant);

 private:
  // The keys this call flags, with the source id each chunk names (empty when none).
  struct Flagged {
    std::vector<std::string> keys{};
    std::vector<std::string> sources{};
  };
  async::Task<Flagged> flag_chunks(const KnowledgeDeleteRequest& request);
  // Source by source, holding the source's lock when there is a record manager: removes the
  // vectors of the flagged chunks still not live and forgets their keys from the source's
  // remembered hashes.
  async::Task<void> retire(const Flagged& flagged, std::optional<std::string> tenant);
  // Forgets `keys` from the remembered hashes of `namespace_` in the record manager.
  async::Task<void> forget_records(std::string namespace_, const std::vector<std::string>& keys);
  // Validates, flags, removes the vectors, forgets the records and logs; the keys flagged.
  async::Task<std::vector<std::string>> run(const KnowledgeDeleteRequest& request);
  async::Task<void> invalidate(const KnowledgeDeleteRequest& request,
                               const std::vector<std::string>& flagged);

  DeletePipelineOptions options_;
};

}  // namespace korvel::runtime::knowledge::pipeline
