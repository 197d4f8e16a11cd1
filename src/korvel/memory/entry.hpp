// The legacy memory entry: the older, smaller form of a stored memory.
//
// Still the entry type of the legacy repository and writer. Its `timestamp` is ISO-8601 text of
// the memory clock (naive UTC) taken at construction, and its time to live counts from it.
// Backends store `MemoryRecord`s: `to_record` and `from_record` carry an entry across, its
// timestamp becoming the record's creation and update time.
//
//   MemoryEntry entry{.id = "e1", .type = MemoryType::FACT, .content = "sky is blue", .ttl = 60};
//   Value form = entry.to_dict();                // ten keys, enumerations as their texts
//   MemoryEntry back = MemoryEntry::from_dict(form);
//   entry.is_expired();                          // false for the first 60 seconds
//   MemoryRecord stored = entry.to_record();     // created_at 2024-05-01T12:00:00 (naive UTC)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/value.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

struct MemoryEntry {
  std::string id{};
  MemoryType type = MemoryType::FACT;
  std::string content{};
  std::string tenant = "default";
  std::string timestamp = memory_now_text();
  LifecycleState lifecycle = LifecycleState::CREATED;
  Value metadata = Value::object();
  std::optional<std::vector<double>> embedding{};
  std::optional<std::int64_t> ttl{};  // seconds from `timestamp`; absent: never expires
  std::int64_t version = 1;

  // The map form: exactly the ten field names in field order; absent values are null.
  Value to_dict() const;

  // An entry from its map form. "id", "type" and "content" are required (KeyError for the first
  // missing one, in that order); the rest fall back to their defaults, "timestamp" to the time
  // of the call. Raises ValueError for a type or lifecycle that is no member's text and
  // TypeError for a value of the wrong kind; unknown keys are ignored.
  static MemoryEntry from_dict(const Value& data);

  // True when `ttl` is set and more than `ttl` seconds (strictly) have passed since `timestamp`,
  // by the memory clock. ValueError when `ttl` is set and `timestamp` is not ISO-8601 text. A
  // timestamp with an offset is compared as the instant it names.
  bool is_expired() const;

  // The record of the same id, type, content, tenant, lifecycle, metadata, embedding, time to
  // live and version, created and updated at `timestamp` (an offset is read as the instant it
  // names, kept as naive UTC). ValueError when `timestamp` is not ISO-8601 text.
  MemoryRecord to_record() const;
  // The entry of a record's shared fields, `timestamp` being its `created_at`.
  static MemoryEntry from_record(const MemoryRecord& record);

  bool operator==(const MemoryEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryEntry, (),
                      (id, type, content, tenant, timestamp, lifecycle, metadata, embedding, ttl,
                       version))

}  // namespace korvel::memory
