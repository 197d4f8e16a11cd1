#include "korvel/runtime/knowledge/pipeline/delete.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/errors.hpp"
#include "korvel/runtime/knowledge/filters.hpp"
#include "korvel/runtime/knowledge/pipeline/internal/chunk_values.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::pipeline {

using contracts::DELETED_MARKER;
using contracts::KnowledgeChunk;

namespace {

std::shared_ptr<logging::NamedLogger> log() { return logging::get_named_logger(DELETE_LOGGER); }

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }
bool given(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }
bool given(const std::optional<Value>& value) { return value && truthy(*value); }

// The chunk with its deletion flag set, or nothing when it is flagged already or is no chunk
// (absent, an empty map, any other value).
std::optional<StoredValue> flagged_form(const std::optional<StoredValue>& held) {
  if (!held) return std::nullopt;
  if (const Value* map = internal::map_in(*held); map && !map->empty()) {
    Value metadata = internal::map_metadata(*map);
    if (internal::flag_set(metadata, DELETED_MARKER)) return std::nullopt;
    metadata[std::string(DELETED_MARKER)] = true;
    Value chunk = *map;
    chunk["metadata"] = std::move(metadata);
    return StoredValue(std::move(chunk));
  }
  if (const KnowledgeChunk* record = internal::record_in(*held)) {
    if (internal::flag_set(record->metadata, DELETED_MARKER)) return std::nullopt;
    auto chunk = std::make_shared<KnowledgeChunk>(*record);
    if (!chunk->metadata.is_object()) chunk->metadata = Value::object();
    chunk->metadata[std::string(DELETED_MARKER)] = true;
    return StoredValue(std::shared_ptr<const KnowledgeChunk>(std::move(chunk)));
  }
  return std::nullopt;
}

}  // namespace

DeletePipeline::DeletePipeline(DeletePipelineOptions options) : options_(std::move(options)) {
  if (!options_.storage) throw TypeError("storage must not be null");
  options_.record_locks = memory::pipeline::RecordLocks::of_scope(
      std::move(options_.record_locks), memory::pipeline::LockScope::KNOWLEDGE_CHUNK,
      "record_locks");
  options_.source_locks = memory::pipeline::RecordLocks::of_scope(
      std::move(options_.source_locks), memory::pipeline::LockScope::KNOWLEDGE_SOURCE,
      "source_locks");
}

async::Task<PipelineResult> DeletePipeline::execute(std::any request) {
  auto* delete_request = std::any_cast<KnowledgeDeleteRequest>(&request);
  if (!delete_request) co_return PipelineResult::fail("Invalid request type");
  co_return co_await execute(std::move(*delete_request));
}

async::Task<PipelineResult> DeletePipeline::execute(KnowledgeDeleteRequest request) {
  const double start_ms = host::monotonic_ms();
  std::optional<std::string> failure;
  try {
    const std::vector<std::string> keys = co_await run(request);
    co_await invalidate(request, keys);
    const KnowledgeDeleteResult result{.deleted_count = static_cast<std::int64_t>(keys.size()),
                                       .latency_ms = host::monotonic_ms() - start_ms};
    if (options_.event_emitter) {
      Value chunk_ids = request.chunk_ids ? Value(*request.chunk_ids) : Value(nullptr);
      Value source_id = request.source_id ? Value(*request.source_id) : Value(nullptr);
      co_await options_.event_emitter->emit("knowledge.deleted",
                                            Value{{"chunk_ids", std::move(chunk_ids)},
                                                  {"source_id", std::move(source_id)},
                                                  {"deleted_count", result.deleted_count},
                                                  {"latency_ms", result.latency_ms}});
    }
    co_return PipelineResult::ok(
        host::to_value(result),
        Value{{"deleted_count", result.deleted_count}, {"latency_ms", result.latency_ms}});
  } catch (const KnowledgeError& error) {
    failure = error.what();
  }
  co_return PipelineResult::fail(*failure, Value{{"latency_ms", host::monotonic_ms() - start_ms}});
}

async::Task<std::vector<std::string>> DeletePipeline::run(const KnowledgeDeleteRequest& request) {
  co_await validate(request);
  Flagged flagged = co_await flag_chunks(request);
  co_await retire(flagged, request.tenant);
  std::vector<std::string> keys = std::move(flagged.keys);
  log()->info("NOTIFY stage (placeholder): deleted " + std::to_string(keys.size()) +
              " chunks for source=" + (request.source_id ? *request.source_id : "None"));
  co_return keys;
}

async::Task<void> DeletePipeline::validate(const KnowledgeDeleteRequest& request) {
  if (!given(request.chunk_ids) && !given(request.source_id) && !given(request.filter)) {
    throw KnowledgeError("One of chunk_ids, source_id or filter must be provided",
                         "DELETE_VALIDATION_ERROR");
  }
  if (!given(request.source_id)) co_return;
  std::shared_ptr<StorageProvider> metadata_store = options_.storage->get("metadata");
  std::optional<StoredValue> source =
      co_await metadata_store->get(*request.source_id, request.tenant);
  if (!source) throw KnowledgeSourceNotFoundError(*request.source_id);
}

async::Task<std::vector<std::string>> DeletePipeline::soft_delete(
    const KnowledgeDeleteRequest& request) {
  Flagged flagged = co_await flag_chunks(request);
  co_return std::move(flagged.keys);
}

async::Task<DeletePipeline::Flagged> DeletePipeline::flag_chunks(
    const KnowledgeDeleteRequest& request) {
  std::shared_ptr<StorageProvider> content_store = options_.storage->get("content");
  std::vector<std::string> candidates;
  if (given(request.source_id)) {
    candidates = co_await chunk_keys_for_source(content_store, *request.source_id, request.tenant);
  } else if (given(request.filter)) {
    candidates = co_await chunk_keys_for_filter(content_store, *request.filter, request.tenant);
  } else if (request.chunk_ids) {
    candidates = *request.chunk_ids;
  }
  const std::string tenant = resolve_tenant(request.tenant);
  Flagged flagged;
  for (std::string& key : candidates) {
    // One chunk's lock at a time: a long run never holds many, and never two at once.
    const memory::pipeline::RecordLocks::Held held =
        co_await options_.record_locks->hold(tenant, key);
    std::optional<StoredValue> chunk =
        flagged_form(co_await content_store->get(key, request.tenant));
    if (!chunk) continue;
    const std::string* source = internal::source_id_in(*chunk);
    flagged.sources.push_back(source ? *source : std::string());
    co_await content_store->store(key, std::move(*chunk), std::nullopt, request.tenant);
    flagged.keys.push_back(std::move(key));
  }
  co_return flagged;
}

async::Task<void> DeletePipeline::retire(const Flagged& flagged,
                                         std::optional<std::string> tenant) {
  if (flagged.keys.empty()) co_return;
  const std::string resolved = resolve_tenant(tenant);
  host::OrderedMap<std::string, std::vector<std::string>> keys_by_source;
  for (std::size_t i = 0; i < flagged.keys.size(); ++i) {
    keys_by_source[flagged.sources[i]].push_back(flagged.keys[i]);
  }
  std::shared_ptr<StorageProvider> content_store = options_.storage->get("content");
  for (const auto& [source, keys] : keys_by_source) {
    // An ingest of the source since the flag may have written a chunk again, live, with its
    // vector (and, incrementally, remembered it): removing the vector would leave it unsearchable
    // by vector, and forgetting its key would keep every later incremental ingest from writing
    // the vector again. An incremental ingest holds the source's lock across its run, and every
    // ingest holds a chunk's lock while it writes the chunk: each chunk is read and its vector
    // removed under its lock, one at a time.
    const bool incremental = options_.record_manager && !source.empty();
    std::optional<memory::pipeline::RecordLocks::Held> held;
    if (incremental) held.emplace(co_await options_.source_locks->hold(resolved, source));
    std::vector<std::string> gone;
    for (const std::string& key : keys) {
      const memory::pipeline::RecordLocks::Held chunk_held =
          co_await options_.record_locks->hold(resolved, key);
      if (internal::live_chunk(co_await content_store->get(key, tenant))) continue;
      co_await remove_from_index({key}, tenant);
      gone.push_back(key);
    }
    if (incremental) co_await forget_records(scoped_key(resolved, source), gone);
  }
}

async::Task<void> DeletePipeline::forget_records(std::string namespace_,
                                                 const std::vector<std::string>& keys) {
  if (keys.empty()) co_return;
  RecordMap records = co_await options_.record_manager->list_keys(namespace_);
  bool changed = false;
  for (const std::string& key : keys) changed = records.erase(key) || changed;
  if (changed) co_await options_.record_manager->set_keys(namespace_, std::move(records));
}

async::Task<std::vector<std::string>> DeletePipeline::chunk_keys_for_source(
    std::shared_ptr<StorageProvider> content_store, std::string source_id,
    std::optional<std::string> tenant) {
  // A content store may keep its keys by source; anything else registered under "content" is
  // walked whole.
  if (auto* content = dynamic_cast<ContentStore*>(content_store.get())) {
    co_return co_await content->keys_for_source(std::move(source_id), std::move(tenant));
  }
  co_return co_await knowledge::internal::scan_keys_for_source(*content_store, std::move(source_id),
                                                               std::move(tenant));
}

async::Task<std::vector<std::string>> DeletePipeline::chunk_keys_for_filter(
    std::shared_ptr<StorageProvider> content_store, Value filter,
    std::optional<std::string> tenant) {
  static const Value empty = Value::object();
  std::vector<std::string> keys;
  for (auto& [key, value] : co_await content_store->items(std::move(tenant))) {
    if (const KnowledgeChunk* record = internal::record_in(value)) {
      if (matches(truthy(record->metadata) ? record->metadata : empty, filter)) {
        keys.push_back(std::move(key));
      }
    } else if (const Value* map = internal::map_in(value)) {
      if (matches(internal::map_metadata(*map), filter)) keys.push_back(std::move(key));
    }
  }
  co_return keys;
}

async::Task<void> DeletePipeline::remove_from_index(const std::vector<std::string>& keys,
                                                    std::optional<std::string> tenant) {
  if (keys.empty()) co_return;
  std::shared_ptr<StorageProvider> vector_store;
  try {
    vector_store = options_.storage->get("vector");
  } catch (const KeyError&) {
    co_return;  // nothing indexes vectors
  }
  for (const std::string& key : keys) co_await vector_store->delete_(key, tenant);
}

async::Task<void> DeletePipeline::invalidate(const KnowledgeDeleteRequest& request,
                                             const std::vector<std::string>& flagged) {
  if (!options_.cache_invalidator) co_return;
  if (given(request.source_id)) {
    // The source's content changed: its entry and the tenant's query results go.
    co_await options_.cache_invalidator->on_ingest(*request.source_id, request.tenant);
    co_return;
  }
  for (const std::string& key : flagged) {
    co_await options_.cache_invalidator->on_delete(key, request.tenant);
  }
}

}  // namespace korvel::runtime::knowledge::pipeline
