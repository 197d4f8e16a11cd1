#include "korvel/runtime/knowledge/pipeline/ingest.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/landing.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/internal/error_fields.hpp"
#include "korvel/runtime/knowledge/lifecycle.hpp"
#include "korvel/runtime/knowledge/parent_document.hpp"
#include "korvel/runtime/knowledge/pipeline/delete.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/chunk_values.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/chunking.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/source_steps.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/splitting.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/vectors.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::pipeline {

using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;

namespace {

constexpr std::string_view FIXED_SIZE = "fixed_size";
constexpr std::string_view RECURSIVE = "recursive";
constexpr std::string_view MARKDOWN_HEADER = "markdown_header";
constexpr std::string_view SEMANTIC = "semantic";

std::shared_ptr<logging::NamedLogger> log() { return logging::get_named_logger(INGEST_LOGGER); }

// One ingest document as the chunkers read it.
struct DocumentFields {
  std::string_view content{};
  Value id{};
  std::string id_text{};
  std::string title{};
  Value metadata = Value::object();
};

DocumentFields read_document(const Value& document, const KnowledgeIngestRequest& request) {
  if (!document.is_object()) {
    throw TypeError(std::string("an ingest document must be a map, got ") +
                    std::string(host::type_name(document)));
  }
  DocumentFields fields;
  if (const Value* content = find_key(document, "content")) {
    if (!content->is_string()) {
      throw TypeError(std::string("document 'content' must be text, got ") +
                      std::string(host::type_name(*content)));
    }
    fields.content = content->get_ref<const std::string&>();
  }
  if (const Value* id = find_key(document, "id")) {
    fields.id = *id;
    fields.id_text = host::str_form(*id);
  } else {
    // Derived from the text, so ingesting the same text again replaces its chunks.
    fields.id_text = sha256_hex(fields.content).substr(0, 16);
    fields.id = fields.id_text;
  }
  if (const Value* title = find_key(document, "title")) {
    if (!title->is_string()) {
      throw TypeError(std::string("document 'title' must be text, got ") +
                      std::string(host::type_name(*title)));
    }
    fields.title = title->get<std::string>();
  } else {
    fields.title = request.source_title;
  }
  if (const Value* metadata = find_key(document, "metadata"); metadata && truthy(*metadata)) {
    if (!metadata->is_object()) {
      throw TypeError(std::string("document 'metadata' must be a map, got ") +
                      std::string(host::type_name(*metadata)));
    }
    fields.metadata = *metadata;
  }
  return fields;
}

// Builds the chunks of one request, numbering them across its documents.
class ChunkBuilder {
 public:
  explicit ChunkBuilder(const KnowledgeIngestRequest& request) : request_(request) {}

  // `with_document_metadata` false keeps only "doc_id"; `offset` adds "original_offset".
  void add(const DocumentFields& document, std::string content, bool with_document_metadata,
           std::optional<std::int64_t> offset = std::nullopt) {
    Value metadata = with_document_metadata ? document.metadata : Value::object();
    metadata.get_ref<Value::object_t&>().reserve(metadata.size() + 2);
    metadata["doc_id"] = document.id;
    if (offset) metadata["original_offset"] = *offset;
    const std::string index = std::to_string(next_);
    std::string id;
    id.reserve(request_.source_id.size() + document.id_text.size() + index.size() + 2);
    id.append(request_.source_id).append(":").append(document.id_text).append(":").append(index);
    chunks_.push_back(KnowledgeChunk{.id = std::move(id),
                                     .content = std::move(content),
                                     .source_id = request_.source_id,
                                     .source_title = document.title,
                                     .chunk_index = next_,
                                     .score = 0.0,
                                     .citation = std::nullopt,
                                     .metadata = std::move(metadata)});
    ++next_;
  }
  // Room for `more` chunks, growing geometrically so that many documents stay amortised.
  void reserve_more(std::size_t more) {
    const std::size_t needed = chunks_.size() + more;
    if (needed > chunks_.capacity()) chunks_.reserve(std::max(needed, 2 * chunks_.capacity()));
  }
  void add_segments(const DocumentFields& document, std::vector<std::string> segments) {
    for (std::string& segment :
         internal::apply_overlap(std::move(segments), request_.chunk_overlap)) {
      add(document, std::move(segment), true);
    }
  }
  std::vector<KnowledgeChunk> take() { return std::move(chunks_); }

 private:
  const KnowledgeIngestRequest& request_;
  std::vector<KnowledgeChunk> chunks_{};
  std::int64_t next_ = 0;
};

std::string document_key(const Value& metadata) {
  const Value* id = find_key(metadata, "doc_id");
  return id ? host::str_form(*id) : std::string();
}

std::string joined_contents(const auto& chunks) {
  std::size_t size = 0;
  for (const auto& chunk : chunks) size += chunk.content.size();
  std::string bytes;
  bytes.reserve(size);
  for (const auto& chunk : chunks) bytes.append(chunk.content);
  return bytes;
}

// Files the chunk's embedding beside it; the embedding is read in place through the chunk.
async::Task<void> store_vector(StorageProvider& store, std::shared_ptr<const EnrichedChunk> chunk,
                               std::optional<std::string> tenant) {
  Embedding embedding(chunk, &chunk->embedding);
  std::string key = chunk->id;
  co_await internal::write_vector(store, std::move(key), std::move(embedding),
                                  StoredValue(std::shared_ptr<const KnowledgeChunk>(chunk)),
                                  std::move(tenant));
}

// Counts `chunk`, now stored, in `tally`: as new unless the content store held its id before. A
// chunk whose document's metadata marks it a parent is stored as one, read as one everywhere, and
// never counted, as a count of what is stored leaves out every parent.
void count_chunk(NewChunkTally& tally, const KnowledgeChunk& chunk, bool held_before) {
  std::string document = document_key(chunk.metadata);
  if (held_before) {
    tally.known.insert(std::move(document));
  } else if (!internal::flag_set(chunk.metadata, contracts::PARENT_MARKER)) {
    ++tally.chunks;
    tally.documents.insert(std::move(document));
  }
}

// The chunk to the content store, then its embedding (when it has one) beside it, then its count
// in `tally` (when given): one landing, under the chunk's lock its caller holds, so a cut never
// keeps the chunk without its vector, nor a stored chunk uncounted.
async::Task<void> file_chunk(std::shared_ptr<StorageProvider> content_store,
                             std::shared_ptr<StorageProvider> vector_store,
                             std::shared_ptr<const EnrichedChunk> chunk,
                             std::optional<std::string> tenant, NewChunkTally* tally,
                             bool held_before) {
  co_await content_store->store(chunk->id, std::shared_ptr<const KnowledgeChunk>(chunk),
                                std::nullopt, tenant);
  if (!chunk->embedding.empty()) co_await store_vector(*vector_store, chunk, std::move(tenant));
  if (tally) count_chunk(*tally, *chunk, held_before);
}

// The chunk out of the content store, then its vector: one landing, under the chunk's lock its
// caller holds, so a cut never keeps a vector whose chunk is gone.
async::Task<void> forget_chunk(std::shared_ptr<StorageProvider> content_store,
                               std::shared_ptr<StorageProvider> vector_store, std::string key,
                               std::optional<std::string> tenant) {
  co_await content_store->delete_(key, tenant);
  co_await vector_store->delete_(std::move(key), std::move(tenant));
}

// Each chunk to the content store, then its embedding (when it has one) beside it, chunk after
// chunk, each pair holding the chunk's lock in `chunk_locks` (one at a time): an update, delete or
// re-index reading the chunk meanwhile writes before it or reads it. With `tally`, each chunk
// stored is counted there, as new when the content store did not hold its id before.
async::Task<void> store_chunks(std::shared_ptr<StorageProvider> content_store,
                               std::shared_ptr<StorageProvider> vector_store,
                               std::shared_ptr<memory::pipeline::RecordLocks> chunk_locks,
                               std::vector<EnrichedChunk> chunks,
                               const std::optional<std::string>& tenant, NewChunkTally* tally) {
  const std::string resolved = resolve_tenant(tenant);
  for (EnrichedChunk& chunk : chunks) {
    const memory::pipeline::RecordLocks::Held locked =
        co_await chunk_locks->hold(resolved, chunk.id);
    const bool held_before = tally && (co_await content_store->get(chunk.id, tenant)).has_value();
    async::Landing landing;
    co_await landing.run(file_chunk(content_store, vector_store,
                                    std::make_shared<const EnrichedChunk>(std::move(chunk)), tenant,
                                    tally, held_before));
  }
}

// Whether `held` is what an ingest of `chunk` under its key leaves: a chunk, in either form a
// content store may keep (a record, or a map of its fields as a store writing them out hands it
// back), holding its text and naming its source (two sources' chunk ids can meet: source "a" with
// document "b:c", source "a:b" with "c"), neither deleted nor a parent, so searched as the ingest
// left it, in a search of the source and by its delete.
bool holds_as_ingested(const std::optional<StoredValue>& held, const EnrichedChunk& chunk) {
  if (!internal::live_chunk(held)) return false;
  const std::string* content = internal::content_in(*held);
  const std::string* source_id = internal::source_id_in(*held);
  const Value* metadata = internal::metadata_in(*held);
  return content != nullptr && *content == chunk.content && source_id != nullptr &&
         *source_id == chunk.source_id &&
         !(metadata != nullptr && internal::flag_set(*metadata, contracts::PARENT_MARKER));
}

// A remembered hash says only what was written once: the records may outlive the stores (a
// durable record file beside in-memory stores, after a restart or a crash), a chunk may have
// been deleted since, or rewritten with other text (an update changes the chunk, not the
// hashes), or taken by another source's chunk. So an unchanged key stays unchanged only while
// the content store still holds its chunk as this request would write it; every other goes back
// to indexing. With `vector_store` (an ingest that embeds, into a store whose `get` finds every
// vector it keeps), the vector store must hold the key too: its vectors may be gone while the
// content stayed (an in-memory vector store beside a durable content store, after a restart). One
// read of each store answers all the keys; of chunks sharing an id the last one counts, as its
// hash does.
async::Task<void> index_unless_held(StorageProvider& content_store, StorageProvider* vector_store,
                                    IncrementalPlan& plan, const std::vector<EnrichedChunk>& chunks,
                                    const std::optional<std::string>& tenant) {
  if (plan.unchanged.empty()) co_return;
  host::HashMap<std::string_view, const EnrichedChunk*, host::TextHash, std::equal_to<>> by_id;
  by_id.reserve(chunks.size());
  for (const EnrichedChunk& chunk : chunks) by_id[chunk.id] = &chunk;
  const std::vector<std::optional<StoredValue>> held =
      co_await content_store.get_many(plan.unchanged, tenant);
  std::vector<std::optional<StoredValue>> vectors;
  if (vector_store) vectors = co_await vector_store->get_many(plan.unchanged, tenant);
  std::vector<std::string> unchanged;
  for (std::size_t i = 0; i < plan.unchanged.size(); ++i) {
    const bool kept = i < held.size() && holds_as_ingested(held[i], *by_id.at(plan.unchanged[i])) &&
                      (!vector_store || (i < vectors.size() && vectors[i].has_value()));
    auto& target = kept ? unchanged : plan.to_index;
    target.push_back(std::move(plan.unchanged[i]));
  }
  plan.unchanged = std::move(unchanged);
}

std::int64_t integer_or_zero(const Value& metadata, std::string_view key) {
  const Value* value = find_key(metadata, key);
  return value && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

// Adds the chunks of `tally` the content store did not hold before, and their documents (those
// none of whose chunks it held before), to the source's counts: re-ingesting the same documents
// counts nothing twice.
void add_counts(KnowledgeSource& source, const NewChunkTally& tally) {
  std::int64_t documents = 0;
  for (const std::string& document : tally.documents) {
    if (!tally.known.contains(document)) ++documents;
  }
  source.chunk_count += tally.chunks;
  source.metadata["document_count"] =
      integer_or_zero(source.metadata, "document_count") + documents;
}

// Sets the counts of `source` to what the content store holds for it: every chunk naming it but
// the parents (deleted ones too, which its counts keep), and their documents. An ingest finding
// chunks of its own stored before cannot tell from its writes whether an ingest cut or failed
// after they landed left them uncounted; the store can. False, with `source` as it was, when the
// store cannot list its keys.
async::Task<bool> count_what_is_stored(std::shared_ptr<StorageProvider> content_store,
                                       KnowledgeSource& source,
                                       const std::optional<std::string>& tenant) {
  std::vector<std::string> keys;
  try {
    keys = co_await DeletePipeline::chunk_keys_for_source(content_store, source.id, tenant);
  } catch (const NotImplementedError&) {
    co_return false;
  }
  std::int64_t chunks = 0;
  host::TextHashSet documents;
  for (const std::optional<StoredValue>& held :
       co_await content_store->get_many(std::move(keys), tenant)) {
    const std::string* named = held ? internal::source_id_in(*held) : nullptr;
    if (named == nullptr || *named != source.id) continue;
    const Value* metadata = internal::metadata_in(*held);
    const bool is_map = metadata != nullptr && metadata->is_object();
    if (is_map && internal::flag_set(*metadata, contracts::PARENT_MARKER)) continue;
    ++chunks;
    documents.insert(is_map ? document_key(*metadata) : std::string());
  }
  source.chunk_count = chunks;
  source.metadata["document_count"] = static_cast<std::int64_t>(documents.size());
  co_return true;
}

async::Task<void> store_counts(std::shared_ptr<StorageProvider> metadata_store,
                               std::shared_ptr<const KnowledgeSource> source,
                               std::optional<std::string> tenant) {
  co_await metadata_store->store(source->id, source, std::nullopt, std::move(tenant));
}

// Runs `storing`, which files chunks and counts each one stored in `tally`. When it fails, or its
// caller gives up, after new chunks landed, the stored source takes their counts (one landing,
// begun given up when the caller gave up meanwhile) before the failure passes on: an ingest asked
// again finds those chunks stored and counts them no more.
template <class Storing>
async::Task<void> counting_what_lands(std::shared_ptr<StorageProvider> metadata_store,
                                      const KnowledgeSource& source, const NewChunkTally& tally,
                                      std::optional<std::string> tenant, Storing storing) {
  const async::CancelMark mark;
  std::exception_ptr failure;
  try {
    co_await storing();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (tally.chunks > 0) {
    KnowledgeSource counted = source;
    add_counts(counted, tally);
    async::Landing landing;
    co_await landing.run(store_counts(std::move(metadata_store),
                                      std::make_shared<const KnowledgeSource>(std::move(counted)),
                                      std::move(tenant)),
                         mark);
  }
  std::rethrow_exception(failure);
}

}  // namespace

IngestPipeline::IngestPipeline(IngestPipelineOptions options) : options_(std::move(options)) {
  if (!options_.storage) throw TypeError("storage must not be null");
  if (!options_.enrichment) throw TypeError("enrichment must not be null");
  options_.source_locks = memory::pipeline::RecordLocks::of_scope(
      std::move(options_.source_locks), memory::pipeline::LockScope::KNOWLEDGE_SOURCE,
      "source_locks");
  options_.record_locks = memory::pipeline::RecordLocks::of_scope(
      std::move(options_.record_locks), memory::pipeline::LockScope::KNOWLEDGE_CHUNK,
      "record_locks");
}

async::Task<PipelineResult> IngestPipeline::execute(std::any request) {
  auto* ingest_request = std::any_cast<KnowledgeIngestRequest>(&request);
  if (!ingest_request) throw TypeError("IngestPipeline expects a KnowledgeIngestRequest");
  co_return co_await execute(std::move(*ingest_request));
}

async::Task<PipelineResult> IngestPipeline::execute(KnowledgeIngestRequest request) {
  const double start_ms = host::monotonic_ms();
  bool registered = false;
  std::optional<std::string> failure;
  KnowledgeIngestResult result;
  {
    // Held from the read of the source's record to its last write: another ingest, a re-index or
    // a delete's forgetting of the source runs before or after this one, never between its read
    // of the counts and its write of them.
    std::optional<memory::pipeline::RecordLocks::Held> held;
    async::CancelMark mark;
    try {
      held.emplace(
          co_await options_.source_locks->hold(resolve_tenant(request.tenant), request.source_id));
      result = co_await run(request, start_ms, registered);
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (const async::CancelledError& cancelled) {
      if (mark.caller_cancelled()) throw;  // the caller's cancel: pass it on
      failure = cancelled.message();
    }
    // Only a source this request moved to "indexing" is its to mark; a request refused before
    // that leaves a stored source as it was.
    if (failure && registered) co_await handle_failure(request.source_id, request.tenant);
  }
  if (failure) {
    const KnowledgeIngestResult failed{.source_id = request.source_id,
                                       .chunks_created = 0,
                                       .status = "failed",
                                       .latency_ms = host::monotonic_ms() - start_ms,
                                       .error = failure};
    co_return PipelineResult::fail(*failure, Value{{"ingest_result", host::to_value(failed)}});
  }
  if (options_.event_emitter) {
    // The ingest is complete and the source "ready": a listener's error cannot undo that.
    Value payload{{"source_id", result.source_id},
                  {"chunks_created", result.chunks_created},
                  {"latency_ms", result.latency_ms},
                  {"chunk_strategy", request.chunk_strategy}};
    co_await internal::announce(*options_.event_emitter, "knowledge.ingested", std::move(payload),
                                log(), result.source_id, "ingest");
  }
  Value extras{{"chunks_created", result.chunks_created}};
  co_return PipelineResult::ok(host::to_value(result), std::move(extras));
}

async::Task<KnowledgeIngestResult> IngestPipeline::run(const KnowledgeIngestRequest& request,
                                                       double start_ms, bool& registered) {
  std::shared_ptr<StorageProvider> metadata_store = options_.storage->get("metadata");
  std::shared_ptr<StorageProvider> content_store = options_.storage->get("content");
  validate(request);
  KnowledgeSource source = co_await register_source(metadata_store, request);
  registered = true;

  std::vector<KnowledgeChunk> chunks;
  if (request.chunk_strategy == SEMANTIC) {
    chunks = co_await semantic_chunk(request);
  } else {
    chunks = chunk(request);
  }

  const bool graph_wanted = options_.graph_store && options_.graph_extractor;
  std::int64_t count = 0;
  NewChunkTally tally;
  bool incremental = false;
  if (options_.child_chunk_size) {
    if (graph_wanted) {
      log()->warning(
          "graph extraction is skipped on the parent-aware (child_chunk_size) ingest "
          "path for source " +
          host::repr(Value(request.source_id)) +
          "; this is a documented v1 limit — graph extraction runs only on the "
          "default (non-parent-aware) ingest path");
    }
    co_await counting_what_lands(
        metadata_store, source, tally, request.tenant, [&]() -> async::Task<void> {
          count = co_await parent_aware_ingest(content_store, std::move(chunks),
                                               *options_.child_chunk_size, request.tenant, &tally);
        });
  } else {
    std::vector<EnrichedChunk> enriched = enrich(chunks);
    chunks.clear();
    std::vector<EnrichedChunk> graph_chunks;
    if (!options_.record_manager) {
      co_await embed(enriched);
      std::vector<EnrichedChunk> survivors = deduplicate(std::move(enriched));
      count = static_cast<std::int64_t>(survivors.size());
      if (graph_wanted) graph_chunks = survivors;
      co_await counting_what_lands(
          metadata_store, source, tally, request.tenant, [&]() -> async::Task<void> {
            co_await persist(content_store, std::move(survivors), request.tenant, &tally);
          });
    } else {
      incremental = true;
      if (graph_wanted) graph_chunks = enriched;
      count = co_await incremental_persist(options_.record_manager, content_store,
                                           request.source_id, std::move(enriched), request.tenant);
    }
    co_await extract_graph(graph_chunks, request.tenant);
  }

  if (incremental) {
    source.chunk_count = count;
    source.metadata["document_count"] = static_cast<std::int64_t>(request.documents.size());
  } else if (tally.known.empty() ||  // no chunk of this call was stored before
             !co_await count_what_is_stored(content_store, source, request.tenant)) {
    add_counts(source, tally);
  }
  if (options_.cache_invalidator) {
    co_await options_.cache_invalidator->on_ingest(request.source_id, request.tenant);
  }
  co_await mark_ready(metadata_store, source, request.tenant);
  notify(source);
  co_return KnowledgeIngestResult{.source_id = source.id,
                                  .chunks_created = count,
                                  .status = "success",
                                  .latency_ms = host::monotonic_ms() - start_ms};
}

void IngestPipeline::validate(const KnowledgeIngestRequest& request) {
  if (request.documents.empty()) throw ValueError("Documents list must not be empty");
  if (request.source_id.empty()) throw ValueError("source_id is required");
  if (request.chunk_size <= 0) {
    throw ValueError("chunk_size must be positive, got " + std::to_string(request.chunk_size));
  }
  if (request.chunk_overlap < 0 || request.chunk_overlap >= request.chunk_size) {
    throw ValueError("chunk_overlap must be at least 0 and below chunk_size (" +
                     std::to_string(request.chunk_size) + "), got " +
                     std::to_string(request.chunk_overlap));
  }
  const std::string& strategy = request.chunk_strategy;
  if (strategy != FIXED_SIZE && strategy != RECURSIVE && strategy != MARKDOWN_HEADER &&
      strategy != SEMANTIC) {
    throw ValueError(
        "chunk_strategy must be one of 'fixed_size', 'recursive', 'markdown_header', "
        "'semantic', got " +
        host::repr(Value(strategy)));
  }
}

async::Task<KnowledgeSource> IngestPipeline::register_source(
    std::shared_ptr<StorageProvider> metadata_store, const KnowledgeIngestRequest& request) {
  const host::Timestamp now = host::now_utc();
  std::optional<StoredValue> stored =
      co_await metadata_store->get(request.source_id, request.tenant);
  std::shared_ptr<const KnowledgeSource> existing;
  if (stored) {
    auto* held = std::get_if<std::shared_ptr<const KnowledgeSource>>(&*stored);
    if (!held || !*held) {
      throw TypeError("the metadata store holds no source record under " +
                      host::repr(Value(request.source_id)));
    }
    existing = *held;
  }
  KnowledgeSource source{.id = request.source_id,
                         .title = request.source_title,
                         .description = request.source_description,
                         .provider = "ingest",
                         .chunk_count = existing ? existing->chunk_count : 0,
                         .last_updated = now,
                         .metadata = existing ? existing->metadata : Value::object(),
                         .state = host::to_string(KnowledgeSourceState::PENDING),
                         .config = Value::object(),
                         .created_at = existing ? existing->created_at : now,
                         .updated_at = now};
  co_await metadata_store->store(request.source_id, std::make_shared<const KnowledgeSource>(source),
                                 std::nullopt, request.tenant);
  validate_state_transition(KnowledgeSourceState::PENDING, KnowledgeSourceState::INDEXING);
  source.state = host::to_string(KnowledgeSourceState::INDEXING);
  source.updated_at = host::now_utc();
  co_await metadata_store->store(request.source_id, std::make_shared<const KnowledgeSource>(source),
                                 std::nullopt, request.tenant);
  co_return source;
}

std::vector<KnowledgeChunk> IngestPipeline::chunk(const KnowledgeIngestRequest& request) {
  ChunkBuilder builder(request);
  const std::string& strategy = request.chunk_strategy;
  for (const Value& document : request.documents) {
    const DocumentFields fields = read_document(document, request);
    if (strategy == FIXED_SIZE) {
      for (const internal::Window& window :
           internal::fixed_windows(fields.content, request.chunk_size, request.chunk_overlap)) {
        builder.add(fields,
                    std::string(fields.content.substr(window.byte_start,
                                                      window.byte_end - window.byte_start)),
                    true, window.offset);
      }
    } else if (strategy == RECURSIVE) {
      builder.add_segments(fields, recursive_split(fields.content, request.chunk_size));
    } else if (strategy == MARKDOWN_HEADER) {
      builder.add_segments(fields, markdown_header_split(fields.content, request.chunk_size));
    } else {
      builder.add(fields, std::string(fields.content), false);
    }
  }
  return builder.take();
}

async::Task<std::vector<KnowledgeChunk>> IngestPipeline::semantic_chunk(
    const KnowledgeIngestRequest& request) {
  ChunkBuilder builder(request);
  for (const Value& document : request.documents) {
    const DocumentFields fields = read_document(document, request);
    std::vector<std::string> segments =
        co_await semantic_split(std::string(fields.content), request.chunk_size);
    builder.add_segments(fields, std::move(segments));
  }
  co_return builder.take();
}

std::vector<std::string> IngestPipeline::apply_overlap(std::vector<std::string> segments,
                                                       std::int64_t overlap) {
  return internal::apply_overlap(std::move(segments), overlap);
}

std::vector<std::string> IngestPipeline::recursive_split(std::string_view text,
                                                         std::int64_t max_size) {
  return internal::recursive_split(text, max_size);
}

std::vector<std::string> IngestPipeline::markdown_header_split(std::string_view text,
                                                               std::int64_t max_size) {
  return internal::markdown_header_split(text, max_size);
}

async::Task<std::vector<std::string>> IngestPipeline::semantic_split(std::string text,
                                                                     std::int64_t max_size,
                                                                     double breakpoint_distance) {
  if (!options_.embedder) co_return internal::recursive_split(text, max_size);
  std::vector<std::string> sentences = internal::sentences_of(text);
  if (sentences.size() < 2) co_return internal::recursive_split(text, max_size);
  sentences = internal::fit_sentences(std::move(sentences), max_size);
  std::vector<std::vector<double>> vectors = co_await options_.embedder->batch(sentences);
  co_return internal::group_sentences(sentences, vectors, max_size, breakpoint_distance);
}

std::vector<EnrichedChunk> IngestPipeline::enrich(const std::vector<KnowledgeChunk>& chunks) {
  return options_.enrichment->enrich(chunks);
}

async::Task<void> IngestPipeline::embed(std::vector<EnrichedChunk>& chunks) {
  if (!options_.embedder || chunks.empty()) {
    for (EnrichedChunk& chunk : chunks) chunk.embedding.clear();
    co_return;
  }
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (const EnrichedChunk& chunk : chunks) texts.push_back(chunk.content);
  std::vector<std::vector<double>> vectors = co_await options_.embedder->batch(std::move(texts));
  internal::check_batch(vectors, chunks.size(),
                        [&](std::size_t i) -> std::string_view { return chunks[i].id; });
  for (std::size_t i = 0; i < vectors.size(); ++i) chunks[i].embedding = std::move(vectors[i]);
}

std::vector<EnrichedChunk> IngestPipeline::deduplicate(std::vector<EnrichedChunk> chunks) {
  host::TextHashSet seen;
  seen.reserve(chunks.size());
  std::vector<EnrichedChunk> unique;
  unique.reserve(chunks.size());
  for (EnrichedChunk& chunk : chunks) {
    if (seen.insert(sha256_hex(chunk.content)).second) unique.push_back(std::move(chunk));
  }
  return unique;
}

async::Task<void> IngestPipeline::persist(std::shared_ptr<StorageProvider> content_store,
                                          std::vector<EnrichedChunk> chunks,
                                          std::optional<std::string> tenant, NewChunkTally* tally) {
  std::shared_ptr<StorageProvider> vector_store = options_.storage->get("vector");
  std::shared_ptr<StorageProvider> binary_store = options_.storage->get("binary");
  if (chunks.empty()) co_return;
  std::string blob = joined_contents(chunks);
  std::string blob_key = chunks.front().source_id;
  co_await store_chunks(content_store, vector_store, options_.record_locks, std::move(chunks),
                        tenant, tally);
  co_await binary_store->store(std::move(blob_key), Blob{std::move(blob)}, std::nullopt, tenant);
}

async::Task<std::int64_t> IngestPipeline::incremental_persist(
    std::shared_ptr<RecordManager> record_manager, std::shared_ptr<StorageProvider> content_store,
    std::string source_id, std::vector<EnrichedChunk> chunks, std::optional<std::string> tenant) {
  const std::string resolved = resolve_tenant(tenant);
  const std::string namespace_ = scoped_key(resolved, source_id);
  // The run holds the source's lock: a delete's forgetting lands before the read of the hashes or
  // after their write, never in between.
  RecordMap fresh;
  for (const EnrichedChunk& chunk : chunks)
    fresh.insert_or_assign(chunk.id, content_hash(chunk.content));
  RecordMap stored = co_await record_manager->list_keys(namespace_);
  IncrementalPlan plan = diff_records(fresh, stored);
  std::shared_ptr<StorageProvider> vector_store = options_.storage->get("vector");
  // A vector store that keeps vectors for search alone answers no `get`: it cannot tell a lost
  // vector. A plain store in the slot keeps them for its `get` alone, which finds every one.
  const auto* vectors = dynamic_cast<const VectorStore*>(vector_store.get());
  const bool vectors_tell =
      options_.embedder && (vectors == nullptr || vectors->get_finds_every_vector());
  co_await index_unless_held(*content_store, vectors_tell ? vector_store.get() : nullptr, plan,
                             chunks, tenant);
  const host::TextHashSet to_index(plan.to_index.begin(), plan.to_index.end());

  const bool any_chunks = !chunks.empty();
  std::string blob = joined_contents(chunks);
  std::vector<EnrichedChunk> selected;
  for (EnrichedChunk& chunk : chunks) {
    if (to_index.contains(chunk.id)) selected.push_back(std::move(chunk));
  }
  chunks.clear();
  co_await embed(selected);
  co_await store_chunks(content_store, vector_store, options_.record_locks, std::move(selected),
                        tenant, nullptr);
  for (const std::string& key : plan.to_delete) {
    memory::pipeline::RecordLocks::Held chunk_held =
        co_await options_.record_locks->hold(resolved, key);
    async::Landing landing;
    co_await landing.run(forget_chunk(content_store, vector_store, key, tenant));
  }
  if (any_chunks) {
    std::shared_ptr<StorageProvider> binary_store = options_.storage->get("binary");
    co_await binary_store->store(source_id, Blob{std::move(blob)}, std::nullopt, tenant);
  }
  // Last, so a run that failed on the way leaves the remembered hashes as they were. A map equal
  // to the stored one, in the same order, is not written again: on a database that rewrite is
  // every row and a durable commit, most of an unchanged run.
  const auto count = static_cast<std::int64_t>(fresh.size());
  if (!std::equal(fresh.begin(), fresh.end(), stored.begin(), stored.end())) {
    co_await record_manager->set_keys(namespace_, std::move(fresh));
  }
  co_return count;
}

async::Task<std::int64_t> IngestPipeline::parent_aware_ingest(
    std::shared_ptr<StorageProvider> content_store, std::vector<KnowledgeChunk> parents,
    std::int64_t child_size, std::optional<std::string> tenant, NewChunkTally* tally) {
  std::vector<EnrichedChunk> children = enrich(split_into_children(parents, child_size));
  co_await embed(children);
  std::shared_ptr<StorageProvider> vector_store = options_.storage->get("vector");
  const std::string resolved = resolve_tenant(tenant);
  for (KnowledgeChunk& parent : parents) {
    parent.metadata[std::string(contracts::PARENT_MARKER)] = true;
    const memory::pipeline::RecordLocks::Held held =
        co_await options_.record_locks->hold(resolved, parent.id);
    co_await content_store->store(parent.id, std::make_shared<const KnowledgeChunk>(parent),
                                  std::nullopt, tenant);
  }
  const auto count = static_cast<std::int64_t>(children.size());
  co_await store_chunks(content_store, vector_store, options_.record_locks, std::move(children),
                        tenant, tally);
  if (!parents.empty()) {
    std::shared_ptr<StorageProvider> binary_store = options_.storage->get("binary");
    std::string key = parents.front().source_id;
    co_await binary_store->store(std::move(key), Blob{joined_contents(parents)}, std::nullopt,
                                 tenant);
  }
  co_return count;
}

async::Task<void> IngestPipeline::extract_graph(const std::vector<EnrichedChunk>& chunks,
                                                std::optional<std::string> tenant) {
  if (!options_.graph_store || !options_.graph_extractor) co_return;
  try {
    const std::vector<KnowledgeChunk> plain(chunks.begin(), chunks.end());
    co_await options_.graph_extractor->extract_and_store(plain, *options_.graph_store, tenant);
  } catch (const std::exception& error) {
    log()->warning("EXTRACT_GRAPH step failed; ingest continues",
                   knowledge::internal::error_fields(error));
  }
}

async::Task<void> IngestPipeline::mark_ready(std::shared_ptr<StorageProvider> metadata_store,
                                             KnowledgeSource& source,
                                             std::optional<std::string> tenant) {
  validate_state_transition(KnowledgeSourceState::INDEXING, KnowledgeSourceState::READY);
  source.state = host::to_string(KnowledgeSourceState::READY);
  source.indexed_at = host::now_utc();
  co_await metadata_store->store(source.id, std::make_shared<const KnowledgeSource>(source),
                                 std::nullopt, std::move(tenant));
}

void IngestPipeline::notify(const KnowledgeSource&) {}

async::Task<void> IngestPipeline::handle_failure(std::string source_id,
                                                 std::optional<std::string> tenant) {
  co_await internal::mark_source_failed(*options_.storage, std::move(source_id), std::move(tenant),
                                        log());
}

}  // namespace korvel::runtime::knowledge::pipeline
