#include "korvel/memory/entry.hpp"

#include "korvel/host/record.hpp"
#include "korvel/memory/internal/map_form.hpp"

namespace korvel::memory {

Value MemoryEntry::to_dict() const { return host::to_value(*this); }

MemoryEntry MemoryEntry::from_dict(const Value& data) {
  using internal::read_member;
  using internal::read_or;
  MemoryEntry entry;
  entry.id = host::as_string(host::at_key(data, "id"));
  entry.type = read_member<MemoryType>(host::at_key(data, "type"));
  entry.content = host::as_string(host::at_key(data, "content"));
  entry.tenant = read_or<std::string>(data, "tenant", "default");
  entry.timestamp = read_or<std::string>(data, "timestamp", memory_now_text());
  entry.lifecycle = read_member<LifecycleState>(read_or<Value>(data, "lifecycle", "created"));
  entry.metadata = read_or<Value>(data, "metadata", Value::object());
  entry.embedding = read_or<std::optional<std::vector<double>>>(data, "embedding", std::nullopt);
  entry.ttl = read_or<std::optional<std::int64_t>>(data, "ttl", std::nullopt);
  entry.version = read_or<std::int64_t>(data, "version", 1);
  return entry;
}

bool MemoryEntry::is_expired() const {
  if (!ttl) return false;
  const host::Timestamp created = host::Timestamp::fromisoformat(timestamp);
  const double elapsed_seconds = utc_instant(memory_now()).ms_since(utc_instant(created)) / 1000.0;
  return elapsed_seconds > static_cast<double>(*ttl);
}

MemoryRecord MemoryEntry::to_record() const {
  const host::Timestamp created = host::Timestamp::fromisoformat(timestamp).as_naive();
  return {.id = id,
          .content = content,
          .memory_type = type,
          .tenant = tenant,
          .version = version,
          .metadata = metadata,
          .created_at = created,
          .updated_at = created,
          .embedding = embedding,
          .ttl = ttl,
          .lifecycle = lifecycle};
}

MemoryEntry MemoryEntry::from_record(const MemoryRecord& record) {
  return {.id = record.id,
          .type = record.memory_type,
          .content = record.content,
          .tenant = record.tenant,
          .timestamp = record.created_at.isoformat(),
          .lifecycle = record.lifecycle,
          .metadata = record.metadata,
          .embedding = record.embedding,
          .ttl = record.ttl,
          .version = record.version};
}

}  // namespace korvel::memory
