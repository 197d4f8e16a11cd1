// The knowledge update path: one `KnowledgeUpdateRequest` replaces the text of one stored chunk
// under optimistic versioning, answered as a `PipelineResult` whose `data` is the
// `KnowledgeUpdateResult`'s value form.
//
// A chunk starts at version 1 with no version record. An update names the version it last saw;
// when that is the stored one, the chunk gets the new text with the request's metadata merged
// into its own, the version record (the request's metadata plus "version", stored in the
// metadata store under `version_key(chunk_id)`) is replaced with the version raised by one, and
// the new text's vector is written when an embedder and a "vector" store are set. Then the
// chunk's cache entries are invalidated and "knowledge.updated" is emitted, when set.
//
// Load, version check and writes of one chunk hold that (tenant, chunk id)'s lock, so of two
// updates sent with one version exactly one succeeds. The new vector is computed before the
// first write: an embedder failure leaves content, version and vector as they were. The three
// writes are one landing (async/landing.hpp): a caller cancelled meanwhile gets CancelledError once
// they have landed under the lock, within the landing's bound.
//
// A missing chunk and a version mismatch come back as failed results; every other error
// propagates.
//
//   auto storage = std::make_shared<StorageRegistry>();
//   storage->register_("metadata", std::make_shared<InMemoryMetadataStore>());
//   storage->register_("content", std::make_shared<InMemoryContentStore>());
//   UpdatePipeline updates({.storage = storage});
//   PipelineResult answer = co_await updates.execute(KnowledgeUpdateRequest{
//       .chunk_id = "c1", .content = "Tea is a hot drink.", .version = 1});
//   answer.error;   // "Chunk 'c1' not found" until a chunk is stored under "c1"
#pragma once

#include <any>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/pipeline/registry.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge::pipeline {

// Where a chunk's version record lives in the metadata store: this prefix, then the chunk id
// (so a source whose id equals a chunk id keeps its own record).
inline constexpr std::string_view VERSION_KEY_PREFIX = "chunk_version:";

// The metadata-store key of `chunk_id`'s version record.
std::string version_key(std::string_view chunk_id);

struct KnowledgeUpdateRequest {
  std::string chunk_id{};
  std::string content{};             // the chunk's new full text
  Value metadata = Value::object();  // merged into the chunk's metadata; the version record
  std::int64_t version = 1;          // the version the caller last saw
  std::optional<std::string> tenant{};
};
BOOST_DESCRIBE_STRUCT(KnowledgeUpdateRequest, (), (chunk_id, content, metadata, version, tenant))
KORVEL_RECORD_EQUALITY(KnowledgeUpdateRequest)

struct KnowledgeUpdateResult {
  std::string chunk_id{};
  std::int64_t version = 0;  // the new version
  double latency_ms = 0.0;   // monotonic, from the start up to the vector write
  std::optional<std::string> error{};
  bool operator==(const KnowledgeUpdateResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnowledgeUpdateResult, (), (chunk_id, version, latency_ms, error))

// The collaborators of an update pipeline: `storage` is required (its "content" and "metadata"
// stores, and "vector" when present). Without an embedder no vector is written; without an
// emitter or invalidator, no event or invalidation. Updates, deletes and re-indexes exclude each
// other per (tenant, chunk) by the knowledge-chunk locks of `RecordLocks`: `record_locks`, when
// given, must be of that scope (else ValueError); absent, a handle of the pipeline's own.
struct UpdatePipelineOptions {
  std::shared_ptr<StorageRegistry> storage{};
  std::shared_ptr<events::EventEmitter> event_emitter{};
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};
  std::shared_ptr<KnowledgeCacheInvalidator> cache_invalidator{};
  std::shared_ptr<memory::pipeline::RecordLocks> record_locks{};
};

class UpdatePipeline : public KnowledgePipeline {
 public:
  // TypeError "storage must not be null".
  explicit UpdatePipeline(UpdatePipelineOptions options);

  // The update of a KnowledgeUpdateRequest; a failed result "Invalid request type", touching
  // nothing, for anything else.
  async::Task<PipelineResult> execute(std::any request) override;
  // Failed results "Chunk '<id>' not found" and "Version mismatch: expected <request's>, got
  // <stored>", which write nothing. The registry's KeyError for a missing "content" or
  // "metadata" store, TypeError for a request metadata or a version record that is no map,
  // and the collaborators' errors propagate.
  async::Task<PipelineResult> execute(KnowledgeUpdateRequest request);

  const UpdatePipelineOptions& collaborators() const noexcept { return options_; }

 private:
  async::Task<PipelineResult> locked_update(const KnowledgeUpdateRequest& request, double start_ms);

  UpdatePipelineOptions options_;
};

}  // namespace korvel::runtime::knowledge::pipeline
