// How the maintenance pipelines read the shapes a content store may hold under a chunk key: a
// chunk record, a map of the chunk's fields (its metadata under "metadata"), or anything else.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/storage.hpp"

namespace korvel::runtime::knowledge::pipeline::internal {

// The chunk record held, or nullptr.
inline const contracts::KnowledgeChunk* record_in(const StoredValue& value) {
  const auto* record = std::get_if<std::shared_ptr<const contracts::KnowledgeChunk>>(&value);
  return record ? record->get() : nullptr;
}

// The map held, or nullptr.
inline const Value* map_in(const StoredValue& value) {
  const Value* plain = std::get_if<Value>(&value);
  return plain && plain->is_object() ? plain : nullptr;
}

// The metadata of a map-shaped chunk: its "metadata" entry, a new empty map when absent or
// null. TypeError when it is something else.
Value map_metadata(const Value& chunk);

// A new map: the entries of `base` (a map or null), then those of `entries` (a map or null;
// a key in both takes the value of `entries`). TypeError naming `what` when `entries` is
// neither.
Value merged_metadata(const Value& base, const Value& entries, std::string_view what);

// A copy of `chunk` carrying `embedding` in place of its own, which is not copied.
contracts::KnowledgeChunk with_embedding(const contracts::KnowledgeChunk& chunk,
                                         std::vector<double> embedding);

// Whether `metadata` (a map, or anything else: false) has a truthy `flag` entry.
bool flag_set(const Value& metadata, std::string_view flag);

using knowledge::internal::source_id_in;

// The text a stored chunk holds (a record's `content`, a map's "content" text), or nullptr for
// any other value.
const std::string* content_in(const StoredValue& value);

// The metadata a stored chunk carries (a record's `metadata`, a map's "metadata" entry), or
// nullptr for a map without one and any other value.
const Value* metadata_in(const StoredValue& value);

// Whether `held` is a chunk (a record, or a non-empty map) whose metadata does not flag it
// "is_deleted". Never raises.
bool live_chunk(const std::optional<StoredValue>& held);

}  // namespace korvel::runtime::knowledge::pipeline::internal
