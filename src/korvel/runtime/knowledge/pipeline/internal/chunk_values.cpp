#include "korvel/runtime/knowledge/pipeline/internal/chunk_values.hpp"

#include <string>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

Value map_metadata(const Value& chunk) {
  const Value* metadata = find_key(chunk, "metadata");
  if (!metadata || metadata->is_null()) return Value::object();
  if (!metadata->is_object()) {
    throw TypeError(std::string("chunk 'metadata' must be a map, got ") +
                    std::string(host::type_name(*metadata)));
  }
  return *metadata;
}

Value merged_metadata(const Value& base, const Value& entries, std::string_view what) {
  Value merged = base.is_object() ? base : Value::object();
  if (entries.is_null()) return merged;
  if (!entries.is_object()) {
    throw TypeError(std::string(what) + " must be a map, got " +
                    std::string(host::type_name(entries)));
  }
  for (const auto& item : entries.items()) merged[item.key()] = item.value();
  return merged;
}

contracts::KnowledgeChunk with_embedding(const contracts::KnowledgeChunk& chunk,
                                         std::vector<double> embedding) {
  return contracts::KnowledgeChunk{.id = chunk.id,
                                   .content = chunk.content,
                                   .source_id = chunk.source_id,
                                   .source_title = chunk.source_title,
                                   .chunk_index = chunk.chunk_index,
                                   .score = chunk.score,
                                   .citation = chunk.citation,
                                   .metadata = chunk.metadata,
                                   .embedding = std::move(embedding)};
}

bool flag_set(const Value& metadata, std::string_view flag) {
  const Value* entry = metadata.is_object() ? find_key(metadata, flag) : nullptr;
  return entry != nullptr && truthy(*entry);
}

const std::string* content_in(const StoredValue& value) {
  if (const contracts::KnowledgeChunk* record = record_in(value)) return &record->content;
  if (const Value* map = map_in(value)) {
    const Value* content = find_key(*map, "content");
    if (content && content->is_string()) return &content->get_ref<const std::string&>();
  }
  return nullptr;
}

const Value* metadata_in(const StoredValue& value) {
  if (const contracts::KnowledgeChunk* record = record_in(value)) return &record->metadata;
  const Value* map = map_in(value);
  return map ? find_key(*map, "metadata") : nullptr;
}

bool live_chunk(const std::optional<StoredValue>& held) {
  if (!held) return false;
  if (record_in(*held) == nullptr) {
    const Value* map = map_in(*held);
    if (map == nullptr || map->empty()) return false;
  }
  const Value* metadata = metadata_in(*held);
  return metadata == nullptr || !flag_set(*metadata, contracts::DELETED_MARKER);
}

}  // namespace korvel::runtime::knowledge::pipeline::internal
