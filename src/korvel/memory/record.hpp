// The stored memory record.
//
// Every memory backend stores and returns `MemoryRecord`s; the pipelines, scorers, strategies
// and the memory context build and read them. The record checks nothing: values are stored as
// given. `to_dict` / `from_dict` give its map form, one key per field in field order, which the
// Qdrant backend stores and host code may use to export and import memories. Timestamps are
// written as ISO-8601 text ("2024-05-01T12:00:00", with ".ffffff" only when the microseconds are
// not zero and "+00:00" only when the timestamp is aware).
//
//   MemoryRecord record{.id = "m1", .content = "likes tea", .memory_type = MemoryType::PREFERENCE,
//                       .tenant = "acme", .created_at = now, .updated_at = now, .ttl = 3600};
//   Value form = record.to_dict();
//   MemoryRecord back = MemoryRecord::from_dict(form);   // == record
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

struct MemoryRecord {
  // The first eight fields are the ones a record must be built with.
  std::string id{};
  std::string content{};
  MemoryType memory_type = MemoryType::FACT;
  std::string tenant = "default";
  std::int64_t version = 1;
  Value metadata = Value::object();
  host::Timestamp created_at{};  // the time to live counts from here
  host::Timestamp updated_at{};

  std::string category{};
  std::vector<std::string> tags{};
  std::string user_id{};
  std::optional<std::string> session_id{};
  std::string source_id{};
  std::string source_type{};
  double source_reliability = 0.5;
  bool is_confirmed = false;
  bool is_disputed = false;
  std::vector<std::string> related_to{};
  std::vector<std::string> derived_from{};
  std::vector<std::string> contradicts{};
  std::vector<std::string> supports{};
  double importance_score = 0.0;
  double confidence_score = 0.0;
  double quality_score = 0.0;
  std::optional<std::vector<double>> embedding{};
  std::optional<std::int64_t> ttl{};  // seconds from created_at; absent: never expires
  LifecycleState lifecycle = LifecycleState::CREATED;
  std::optional<std::string> previous_version{};
  std::optional<host::Timestamp> accessed_at{};
  std::optional<host::Timestamp> expires_at{};  // kept with the record; the expiry test ignores it
  std::optional<host::Timestamp> archived_at{};
  std::optional<host::Timestamp> deleted_at{};
  bool needs_review = false;
  bool is_archived = false;
  bool is_deleted = false;

  // True when `ttl` is set and more than `ttl` seconds (strictly) have passed since
  // `created_at`, read against the current UTC time (naive or aware, as `created_at` is).
  bool is_expired() const;
  // The same test against the given time (same kind as `created_at`, else TypeError).
  bool is_expired(const host::Timestamp& now) const;

  // The map form: exactly the 35 field names, in field order; absent values are null.
  Value to_dict() const;

  // A record from its map form. "id", "content", "memory_type", "created_at" and "updated_at"
  // are required (KeyError naming the first missing one, in that order); "tenant", "version" and
  // "metadata" fall back to "default", 1 and an empty map, every other key to the field's
  // default; unknown keys are ignored. Raises ValueError for a memory type or lifecycle that is
  // no member's text (null included) or a timestamp text that is not ISO-8601, and TypeError for
  // a value of the wrong kind (a timestamp that is not text, ...). Optional timestamps that are
  // missing or empty (null, "", 0, false) are absent.
  static MemoryRecord from_dict(const Value& data);
};
BOOST_DESCRIBE_STRUCT(MemoryRecord, (),
                      (id, content, memory_type, tenant, version, metadata, created_at, updated_at,
                       category, tags, user_id, session_id, source_id, source_type,
                       source_reliability, is_confirmed, is_disputed, related_to, derived_from,
                       contradicts, supports, importance_score, confidence_score, quality_score,
                       embedding, ttl, lifecycle, previous_version, accessed_at, expires_at,
                       archived_at, deleted_at, needs_review, is_archived, is_deleted))
KORVEL_RECORD_EQUALITY(MemoryRecord)

}  // namespace korvel::memory
