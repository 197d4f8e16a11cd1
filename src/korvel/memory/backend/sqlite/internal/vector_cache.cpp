#include "korvel/memory/backend/sqlite/internal/vector_cache.hpp"

#include <algorithm>

#include "korvel/memory/text.hpp"

namespace korvel::memory::backend::internal {
namespace {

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
  decltype(stamps_) stamps;
  Statement rows(conn.handle(),
                 "SELECT id, tenant, user_id, embedding_json, updated_at, version, rowid FROM "
                 "memory_records WHERE embedding_json IS NOT NULL");
  while (rows.step()) {
    store_row(vectors, rows);
    RecordKey key{std::string(rows.text(1)), std::string(rows.text(0))};
    if (vectors.contains(key))
      stamps.insert_or_assign(std::move(key), StampEntry{stamp_at(rows, 4)});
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
  stamps_.insert_or_assign(
      key, StampEntry{Stamp{timestamp_text(record.updated_at), record.version, rowid}});
  vectors_.insert_or_assign(std::move(key), CachedVector{record.user_id, std::move(vector), norm});
}

void VectorCache::on_delete(const RecordKey& key) {
  if (!warm_) return;
  vectors_.erase(key);
  stamps_.erase(key);
}

void VectorCache::repair(Connection& conn, std::int64_t data_version) {
  // Rows are compared with their stamps in place; only changed rows are copied out.
  const std::uint64_t repair = ++repairs_;
  std::vector<std::pair<RecordKey, Stamp>> changed;
  std::size_t found = 0;
  {
    Statement rows(conn.handle(),
                   "SELECT id, tenant, updated_at, version, rowid FROM memory_records WHERE "
                   "embedding_json IS NOT NULL");
    while (rows.step()) {
      const RecordKeyView key{rows.text(1), rows.text(0)};
      const bool has_updated = !rows.is_null(2);
      const std::string_view updated = rows.text(2);
      auto known = stamps_.find(key);
      // A row whose updated_at says nothing (NULL, empty, zero) is re-read every time.
      const bool unchanged = known != stamps_.end() && has_updated && !updated.empty() &&
                             updated != "0" && known->second.stamp.updated_at == updated &&
                             known->second.stamp.version == rows.int64(3) &&
                             known->second.stamp.rowid == rows.int64(4);
      if (known != stamps_.end()) {
        known->second.seen = repair;
        ++found;
      }
      if (!unchanged) {
        changed.emplace_back(RecordKey{std::string(key.tenant), std::string(key.id)},
                             stamp_at(rows, 2));
      }
    }
  }
  if (found != stamps_.size()) {
    // Rows that vanished: their keys were not met by this repair.
    std::erase_if(stamps_, [repair, this](const auto& entry) {
      if (entry.second.seen == repair) return false;
      vectors_.erase(entry.first);
      return true;
    });
  }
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
      rows.bind(p++, std::string_view(changed[i].first.tenant));
      rows.bind(p++, std::string_view(changed[i].first.id));
    }
    std::unordered_map<RecordKey, const Stamp*, RecordKeyHash, RecordKeyEqual> batch;
    for (std::size_t i = offset; i < end; ++i) batch.emplace(changed[i].first, &changed[i].second);
    while (rows.step()) {
      store_row(vectors_, rows);
      auto stamp = batch.find(RecordKeyView{rows.text(1), rows.text(0)});
      if (stamp != batch.end()) {
        stamps_.insert_or_assign(stamp->first, StampEntry{*stamp->second, repair});
      }
    }
  }
  for (const auto& [key, stamp] : changed) {
    if (!vectors_.contains(key)) stamps_.erase(key);
  }
  data_version_ = data_version;
}

}  // namespace korvel::memory::backend::internal
