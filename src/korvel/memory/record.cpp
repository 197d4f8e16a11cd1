#include "korvel/memory/record.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/internal/map_form.hpp"

namespace korvel::memory {

namespace {

using internal::read_member;
using internal::read_or;

host::Timestamp read_timestamp(const Value& value) {
  if (!value.is_string()) {
    throw TypeError(
        fmt::format("a timestamp must be ISO-8601 text, got {}", host::type_name(value)));
  }
  return host::Timestamp::fromisoformat(value.get_ref<const std::string&>());
}

std::optional<host::Timestamp> read_optional_timestamp(const Value& data, std::string_view key) {
  const Value* value = host::find_key(data, key);
  if (value == nullptr || !host::truthy(*value)) return std::nullopt;
  return read_timestamp(*value);
}

}  // namespace

bool MemoryRecord::is_expired() const {
  if (!ttl) return false;  // most records never expire: no clock read for them
  const host::Timestamp now = host::now_utc();
  return is_expired(created_at.is_aware() ? now : now.as_naive());
}

bool MemoryRecord::is_expired(const host::Timestamp& now) const {
  if (!ttl) return false;
  const double elapsed_seconds = now.ms_since(created_at) / 1000.0;
  return elapsed_seconds > static_cast<double>(*ttl);
}

// The record codec writes each field under its name in declared order, timestamps as their ISO
// text and absent optionals as null: exactly the map form.
Value MemoryRecord::to_dict() const { return host::to_value(*this); }

MemoryRecord MemoryRecord::from_dict(const Value& data) {
  MemoryRecord record;
  record.id = host::as_string(host::at_key(data, "id"));
  record.content = host::as_string(host::at_key(data, "content"));
  record.memory_type = read_member<MemoryType>(host::at_key(data, "memory_type"));
  record.tenant = read_or<std::string>(data, "tenant", "default");
  record.version = read_or<std::int64_t>(data, "version", 1);
  record.metadata = read_or<Value>(data, "metadata", Value::object());
  record.created_at = read_timestamp(host::at_key(data, "created_at"));
  record.updated_at = read_timestamp(host::at_key(data, "updated_at"));
  record.category = read_or<std::string>(data, "category", "");
  record.tags = read_or<std::vector<std::string>>(data, "tags", {});
  record.user_id = read_or<std::string>(data, "user_id", "");
  record.session_id = read_or<std::optional<std::string>>(data, "session_id", std::nullopt);
  record.source_id = read_or<std::string>(data, "source_id", "");
  record.source_type = read_or<std::string>(data, "source_type", "");
  record.source_reliability = read_or<double>(data, "source_reliability", 0.5);
  record.is_confirmed = read_or<bool>(data, "is_confirmed", false);
  record.is_disputed = read_or<bool>(data, "is_disputed", false);
  record.related_to = read_or<std::vector<std::string>>(data, "related_to", {});
  record.derived_from = read_or<std::vector<std::string>>(data, "derived_from", {});
  record.contradicts = read_or<std::vector<std::string>>(data, "contradicts", {});
  record.supports = read_or<std::vector<std::string>>(data, "supports", {});
  record.importance_score = read_or<double>(data, "importance_score", 0.0);
  record.confidence_score = read_or<double>(data, "confidence_score", 0.0);
  record.quality_score = read_or<double>(data, "quality_score", 0.0);
  record.embedding = read_or<std::optional<std::vector<double>>>(data, "embedding", std::nullopt);
  record.ttl = read_or<std::optional<std::int64_t>>(data, "ttl", std::nullopt);
  const Value* lifecycle = host::find_key(data, "lifecycle");
  record.lifecycle =
      lifecycle == nullptr ? LifecycleState::CREATED : read_member<LifecycleState>(*lifecycle);
  record.previous_version =
      read_or<std::optional<std::string>>(data, "previous_version", std::nullopt);
  record.accessed_at = read_optional_timestamp(data, "accessed_at");
  record.expires_at = read_optional_timestamp(data, "expires_at");
  record.archived_at = read_optional_timestamp(data, "archived_at");
  record.deleted_at = read_optional_timestamp(data, "deleted_at");
  record.needs_review = read_or<bool>(data, "needs_review", false);
  record.is_archived = read_or<bool>(data, "is_archived", false);
  record.is_deleted = read_or<bool>(data, "is_deleted", false);
  return record;
}

}  // namespace korvel::memory
