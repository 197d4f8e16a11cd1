#include "korvel/memory/backend/sqlite/internal/row_cache.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvel/host/enum.hpp"

namespace korvel::memory::backend::internal {
namespace {

constexpr int ROWID_COLUMN = COLUMN_COUNT;  // selected after the record columns

// SQLite's order of values of different classes: NULL, numbers, text, blobs.
int class_rank(int type) {
  switch (type) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    default:
      return 3;
  }
}

double number_of(const Cell& c) {
  return c.type == SQLITE_INTEGER ? static_cast<double>(c.i) : c.d;
}

// <0, 0, >0 as SQLite orders the two values under the binary collation.
int compare_cells(const Cell& a, const Cell& b) {
  const int ra = class_rank(a.type), rb = class_rank(b.type);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 1) {
    const double x = number_of(a), y = number_of(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int c = a.s.compare(b.s);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// "(tenant = ? AND id = ?) OR ..." for `count` keys.
std::string keys_where(std::size_t count) {
  std::string sql;
  for (std::size_t i = 0; i < count; ++i)
    sql += i ? " OR (tenant = ? AND id = ?)" : "(tenant = ? AND id = ?)";
  return sql;
}

}  // namespace

const RowCache& RowCache::fresh(Connection& conn) {
  // Past a quarter of the rows written, one pass over the table costs less than their re-reads.
  if (!warm_ || written_.size() > rows_.size() / 4 + KEY_BATCH) {
    build(conn);
  } else {
    const auto version = conn.data_version();
    if (version != data_version_) {
      repair(conn);
      data_version_ = version;
    }
    if (!written_.empty()) {
      const std::vector<RecordKey> keys(written_.begin(), written_.end());
      reread(conn, keys);
      written_.clear();
    }
  }
  if (!sorted_) sort();
  return *this;
}

void RowCache::build(Connection& conn) {
  const auto version = conn.data_version();
  invalidate();
  try {
    Statement rows(conn.handle(),
                   fmt::format("SELECT {}, rowid FROM memory_records", LEXICAL_COLUMNS));
    while (rows.step()) store(rows);
  } catch (...) {
    invalidate();
    throw;
  }
  data_version_ = version;
  warm_ = true;
}

void RowCache::store(const Statement& stmt) {
  auto raw = std::make_shared<const RawRow>(read_row(stmt));
  Stamp stamp{stmt.optional_text(7), stmt.int64(4), stmt.int64(ROWID_COLUMN)};
  RecordKey key{std::string((*raw)[TENANT_COLUMN].s), std::string((*raw)[0].s)};
  Row row{.raw = std::move(raw), .stamp = std::move(stamp), .seen = repairs_};
  try {
    row.type = host::parse<MemoryType>((*row.raw)[2].s);
    row.created = time_of((*row.raw)[CREATED_COLUMN]);
  } catch (const std::exception&) {
    // Left absent: the listing that meets the row raises the error.
  }
  rows_.insert_or_assign(std::move(key), std::move(row));
  sorted_ = false;
}

void RowCache::repair(Connection& conn) {
  const std::uint64_t repair = ++repairs_;
  std::vector<RecordKey> changed;
  std::size_t found = 0;
  {
    Statement rows(conn.handle(),
                   "SELECT id, tenant, updated_at, version, rowid FROM memory_records");
    while (rows.step()) {
      const RecordKeyView key{rows.text(1), rows.text(0)};
      const std::string_view updated = rows.text(2);
      auto known = rows_.find(key);
      // A row whose updated_at says nothing (NULL, empty, zero) is re-read every time.
      const bool unchanged = known != rows_.end() && !rows.is_null(2) && !updated.empty() &&
                             updated != "0" && known->second.stamp.updated_at == updated &&
                             known->second.stamp.version == rows.int64(3) &&
                             known->second.stamp.rowid == rows.int64(4);
      if (known != rows_.end()) {
        known->second.seen = repair;
        ++found;
      }
      if (!unchanged) changed.push_back({std::string(key.tenant), std::string(key.id)});
    }
  }
  if (found != rows_.size()) {
    std::erase_if(rows_, [repair](const auto& entry) { return entry.second.seen != repair; });
    sorted_ = false;
  }
  reread(conn, changed);
}

void RowCache::reread(Connection& conn, const std::vector<RecordKey>& keys) {
  for (std::size_t offset = 0; offset < keys.size(); offset += KEY_BATCH) {
    const std::size_t end = std::min(keys.size(), offset + KEY_BATCH);
    Statement rows(conn.handle(), fmt::format("SELECT {}, rowid FROM memory_records WHERE {}",
                                              LEXICAL_COLUMNS, keys_where(end - offset)));
    int p = 1;
    for (std::size_t i = offset; i < end; ++i) {
      rows.bind(p++, std::string_view(keys[i].tenant));
      rows.bind(p++, std::string_view(keys[i].id));
    }
    host::HashSet<RecordKey, RecordKeyHash, RecordKeyEqual> stored;
    while (rows.step()) {
      store(rows);
      stored.insert({std::string(rows.text(TENANT_COLUMN)), std::string(rows.text(0))});
    }
    for (std::size_t i = offset; i < end; ++i) {
      if (!stored.contains(keys[i]) && rows_.erase(keys[i])) sorted_ = false;
    }
  }
}

void RowCache::on_write(const RecordKey& key) {
  if (warm_) written_.insert(key);
}

void RowCache::on_delete(const RecordKey& key) {
  if (!warm_) return;
  written_.erase(key);
  if (rows_.erase(key)) sorted_ = false;
}

void RowCache::invalidate() {
  warm_ = false;
  rows_.clear();
  written_.clear();
  order_.clear();
  sorted_ = false;
}

void RowCache::sort() {
  order_.clear();
  order_.reserve(rows_.size());
  for (const auto& [key, row] : rows_) order_.push_back(&row);
  std::sort(order_.begin(), order_.end(), [](const Row* a, const Row* b) {
    const int c = compare_cells((*a->raw)[CREATED_COLUMN], (*b->raw)[CREATED_COLUMN]);
    if (c != 0) return c > 0;
    return a->stamp.rowid > b->stamp.rowid;
  });
  sorted_ = true;
}

}  // namespace korvel::memory::backend::internal
