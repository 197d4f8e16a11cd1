#include "korvel/runtime/knowledge/pipeline/update.hpp"

#include <utility>
#include <vector>

#include "korvel/async/landing.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/chunk_values.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/vectors.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::pipeline {

using contracts::KnowledgeChunk;

namespace {

constexpr std::string_view REQUEST_METADATA = "the update's metadata";

// The version the stored record names: 1 without a record, an empty one or one without
// "version".
std::int64_t stored_version(const std::optional<StoredValue>& held, const std::string& chunk_id) {
  if (!held) return 1;
  const Value* record = std::get_if<Value>(&*held);
  if (!record || !(record->is_object() || record->is_null())) {
    throw TypeError("the version record of chunk " + host::repr(Value(chunk_id)) +
                    " must be a map");
  }
  const Value* version = record->is_object() ? find_key(*record, "version") : nullptr;
  if (!version) return 1;
  if (!version->is_number_integer()) {
    throw TypeError("the version record of chunk " + host::repr(Value(chunk_id)) +
                    " holds no integer version: " + host::repr(*version));
  }
  return version->get<std::int64_t>();
}

// The chunk as the update leaves it, and the embedding to file beside it.
struct UpdatedChunk {
  StoredValue value;
  Embedding embedding;
};

// A record keeps its fields and carries the new vector; a map keeps its entries; anything else
// becomes the new text.
UpdatedChunk updated_chunk(const StoredValue& existing, const KnowledgeUpdateRequest& request,
                           std::optional<std::vector<double>> vector) {
  if (const KnowledgeChunk* record = internal::record_in(existing)) {
    auto chunk = std::make_shared<KnowledgeChunk>(*record);
    chunk->content = request.content;
    chunk->metadata =
        internal::merged_metadata(record->metadata, request.metadata, REQUEST_METADATA);
    if (vector) chunk->embedding = std::move(*vector);
    Embedding embedding(chunk, &chunk->embedding);
    return {StoredValue(std::shared_ptr<const KnowledgeChunk>(chunk)), std::move(embedding)};
  }
  Embedding embedding =
      vector ? std::make_shared<const std::vector<double>>(std::move(*vector)) : nullptr;
  if (const Value* map = internal::map_in(existing)) {
    Value chunk = *map;
    chunk["content"] = request.content;
    chunk["metadata"] =
        internal::merged_metadata(internal::map_metadata(*map), request.metadata, REQUEST_METADATA);
    return {StoredValue(std::move(chunk)), std::move(embedding)};
  }
  return {StoredValue(Value(request.content)), std::move(embedding)};
}

// The request's metadata, then the new "version" (which replaces one the metadata names).
Value version_record(const Value& metadata, std::int64_t version) {
  Value record = internal::merged_metadata(Value::object(), metadata, REQUEST_METADATA);
  record["version"] = version;
  return record;
}

// The stores an update writes; without a vector store it writes no vector.
struct UpdatedStores {
  std::shared_ptr<StorageProvider> content;
  std::shared_ptr<StorageProvider> metadata;
  std::shared_ptr<StorageProvider> vector;
};

// The chunk, its version record, then its vector: one landing, under the chunk's lock its caller
// holds, so a cut never keeps new text under the old version or beside the old vector.
async::Task<void> rewrite_chunk(UpdatedStores stores, std::string chunk_id, Value version,
                                UpdatedChunk updated, std::optional<std::string> tenant) {
  co_await stores.content->store(chunk_id, updated.value, std::nullopt, tenant);
  co_await stores.metadata->store(version_key(chunk_id), std::move(version), std::nullopt, tenant);
  if (stores.vector) {
    co_await internal::write_vector(*stores.vector, std::move(chunk_id),
                                    std::move(updated.embedding), std::move(updated.value),
                                    std::move(tenant));
  }
}

}  // namespace

std::string version_key(std::string_view chunk_id) {
  std::string key(VERSION_KEY_PREFIX);
  key.append(chunk_id);
  return key;
}

UpdatePipeline::UpdatePipeline(UpdatePipelineOptions options) : options_(std::move(options)) {
  if (!options_.storage) throw TypeError("storage must not be null");
  options_.record_locks = memory::pipeline::RecordLocks::of_scope(
      std::move(options_.record_locks), memory::pipeline::LockScope::KNOWLEDGE_CHUNK,
      "record_locks");
}

async::Task<PipelineResult> UpdatePipeline::execute(std::any request) {
  auto* update_request = std::any_cast<KnowledgeUpdateRequest>(&request);
  if (!update_request) co_return PipelineResult::fail("Invalid request type");
  co_return co_await execute(std::move(*update_request));
}

async::Task<PipelineResult> UpdatePipeline::execute(KnowledgeUpdateRequest request) {
  const double start_ms = host::monotonic_ms();
  PipelineResult answer = co_await locked_update(request, start_ms);
  if (!answer.success) co_return answer;
  if (options_.cache_invalidator) {
    co_await options_.cache_invalidator->on_update(request.chunk_id, request.tenant);
  }
  if (options_.event_emitter) {
    Value payload{{"chunk_id", request.chunk_id},
                  {"version", answer.data["version"]},
                  {"latency_ms", answer.data["latency_ms"]}};
    co_await options_.event_emitter->emit("knowledge.updated", std::move(payload));
  }
  co_return answer;
}

async::Task<PipelineResult> UpdatePipeline::locked_update(const KnowledgeUpdateRequest& request,
                                                          double start_ms) {
  std::shared_ptr<StorageProvider> content_store = options_.storage->get("content");
  std::shared_ptr<StorageProvider> metadata_store = options_.storage->get("metadata");
  memory::pipeline::RecordLocks::Held held =
      co_await options_.record_locks->hold(resolve_tenant(request.tenant), request.chunk_id);

  std::optional<StoredValue> existing =
      co_await content_store->get(request.chunk_id, request.tenant);
  if (!existing) co_return PipelineResult::fail("Chunk '" + request.chunk_id + "' not found");
  const std::string record_key = version_key(request.chunk_id);
  std::optional<StoredValue> record = co_await metadata_store->get(record_key, request.tenant);
  const std::int64_t current = stored_version(record, request.chunk_id);
  if (current != request.version) {
    co_return PipelineResult::fail("Version mismatch: expected " + std::to_string(request.version) +
                                   ", got " + std::to_string(current));
  }

  // Everything that can fail before a write does so here, so a refused update changes nothing.
  Value new_record = version_record(request.metadata, current + 1);
  std::shared_ptr<StorageProvider> vector_store;
  std::optional<std::vector<double>> vector;
  if (options_.embedder) {
    try {
      vector_store = options_.storage->get("vector");
    } catch (const KeyError&) {
      // No vector store: the update writes no vector.
    }
    if (vector_store) {
      vector = co_await options_.embedder->embed(request.content);
      internal::check_vector(*vector, request.chunk_id);
    }
  }
  UpdatedChunk updated = updated_chunk(*existing, request, std::move(vector));

  // The content, the version record and, with a vector store, the vector.
  async::Landing landing = async::Landing::of_writes(vector_store ? 3 : 2);
  co_await landing.run(rewrite_chunk({.content = std::move(content_store),
                                      .metadata = std::move(metadata_store),
                                      .vector = std::move(vector_store)},
                                     request.chunk_id, std::move(new_record), std::move(updated),
                                     request.tenant));
  const KnowledgeUpdateResult result{.chunk_id = request.chunk_id,
                                     .version = current + 1,
                                     .latency_ms = host::monotonic_ms() - start_ms};
  co_return PipelineResult::ok(host::to_value(result));
}

}  // namespace korvel::runtime::knowledge::pipeline
