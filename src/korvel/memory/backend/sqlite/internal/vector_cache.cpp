#include "korvel/memory/backend/sqlite/internal/vector_cache.hpp"

#include <algorithm>

#include "korvel/memory/text.hpp"

namespace korvel::memory::backend::internal {
namespace {

// A stamp that says nothing about a change: such rows are re-read at every repair.
bool blind(const Stamp& stamp) {
  return !stamp.updated_at || stamp.updated_at->empty() || *stamp.updated_at == "0";
}

Stamp stamp_at(const Statement& stmt, int first) {
  return {stmt.optional_text(first), stmt.int64(first + 1), stmt.int64(first + 2)};
}

// Stores or drops the entry of the row (id, tenant, user_id, embedding_json).
void store_row(VectorMap& vectors, const Statement& stmt) {
  RecordKey key{std::string(stmt.text(1)), std::string(stmt.text(0))};
  auto vector = stmt.is_null(3) ? nullptr : parse_vector(stmt.text(3));
  if (!vector) {
    vectors.erase(key);
    return;
  }
  const double norm = vector_norm(*vector);
  vectors.insert_or_assign(std::move(key),
                           CachedVector{stmt.optional_text(2), std::move(vector), norm});
}

}  // namespace

const VectorMap* VectorCache::fresh(Connection& conn) {
  if (!warm_) return nullptr;
  const auto version = conn.data_version();
  if (version != data_version_) repair(conn, version);
  return &vectors_;
}

const VectorMap* VectorCache::build(Connection& conn, std::optional<std::int64_t> cap) {
  if (warm_) return fresh(conn);
  if (cap) {
    Statement count(
        conn.handle(),
        "SELECT COUNT(*) FROM (SELECT 1 FROM memory_records WHERE embedding_json IS NOT "
        "NULL LIMIT ?)");
    count.bind(1, *cap + 1);
    count.step();
    if (count.int64(0) > *cap) return nullptr;
  }
  const auto version = conn.data_version();
  VectorMap vectors;
  std::unordered_map<RecordKey, Stamp, RecordKeyHash> stamps;
  Statement rows(conn.handle(),
                 "SELECT id, tenant, user_id, embedding_json, updated_at, version, rowid FROM "
                 "memory_records WHERE embedding_json IS NOT NULL");
  while (rows.step()) {
    store_row(vectors, rows);
    RecordKey key{std::string(rows.text(1)), std::string(rows.text(0))};
    if (vectors.contains(key)) stamps.insert_or_assign(std::move(key), stamp_at(rows, 4));
  }
  vectors_ = std::move(vectors);
  stamps_ = std::move(stamps);
  data_version_ = version;
  warm_ = true;
  return &vectors_;
}

void VectorCache::on_put(const MemoryRecord& record, std::int64_t rowid) {
  if (!warm_) return;
  RecordKey key{record.tenant, record.id};
  if (!record.embedding || record.embedding->empty()) {
    vectors_.erase(key);
    stamps_.erase(key);
    return;
  }
  auto vector = std::make_shared<const std::vector<double>>(*record.embedding);
  const double norm = vector_norm(*vector);
  stamps_.insert_or_assign(key, Stamp{timestamp_text(record.updated_at), record.version, rowid});
  vectors_.insert_or_assign(std::move(key), CachedVector{record.user_id, std::move(vector), norm});
}

void VectorCache::on_delete(const RecordKey& key) {
  if (!warm_) return;
  vectors_.erase(key);
  stamps_.erase(key);
}

void VectorCache::repair(Connection& conn, std::int64_t data_version) {
  std::unordered_map<RecordKey, Stamp, RecordKeyHash> live;
  std::vector<RecordKey> changed;
  {
    Statement rows(conn.handle(),
                   "SELECT id, tenant, updated_at, version, rowid FROM memory_records WHERE "
                   "embedding_json IS NOT NULL");
    while (rows.step()) {
      RecordKey key{std::string(rows.text(1)), std::string(rows.text(0))};
      Stamp stamp = stamp_at(rows, 2);
      auto known = stamps_.find(key);
      if (blind(stamp) || known == stamps_.end() || !(known->second == stamp)) {
        changed.push_back(key);
      }
      live.insert_or_assign(std::move(key), std::move(stamp));
    }
  }
  std::erase_if(vectors_, [&live](const auto& entry) { return !live.contains(entry.first); });
  std::erase_if(stamps_, [&live](const auto& entry) { return !live.contains(entry.first); });

  for (std::size_t offset = 0; offset < changed.size(); offset += KEY_BATCH) {
    const std::size_t end = std::min(changed.size(), offset + KEY_BATCH);
    std::string sql = "SELECT id, tenant, user_id, embedding_json FROM memory_records WHERE ";
    for (std::size_t i = offset; i < end; ++i) {
      if (i > offset) sql += " OR ";
      sql += "(tenant = ? AND id = ?)";
    }
    Statement rows(conn.handle(), sql);
    int p = 1;
    for (std::size_t i = offset; i < end; ++i) {
      rows.bind(p++, std::string_view(changed[i].tenant));
      rows.bind(p++, std::string_view(changed[i].id));
    }
    while (rows.step()) {
      store_row(vectors_, rows);
      RecordKey key{std::string(rows.text(1)), std::string(rows.text(0))};
      stamps_.insert_or_assign(key, live.at(key));
    }
  }
  for (const auto& key : changed) {
    if (!vectors_.contains(key)) stamps_.erase(key);
  }
  data_version_ = data_version;
}

}  // namespace korvel::memory::backend::internal
