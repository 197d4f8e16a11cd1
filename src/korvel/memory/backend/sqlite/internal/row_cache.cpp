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

}  // namespace

bool RowCache::stale() const noexcept {
  // Past a quarter of the rows written, one pass over the table costs less than their re-reads.
  return !warm_ || written_.size() > rows_.size() / 4 + KEY_BATCH;
}

const RowCache* RowCache::fresh(Connection& conn) {
  if (!warm_) return nullptr;
  const auto version = conn.data_version();
  if (version != data_version_) {
    repair(conn);
    data_version_ = version;
  }
  if (!written_.empty()) {
    // The stamps of this connection's writes are the file's to give: the next repair reads
    // these rows again and learns them.
    std::vector<ChangedRow> rows;
    for (const auto& key : written_) rows.push_back({key, false, std::nullopt});
    reread(conn, rows);
    written_.clear();
  }
  if (!sorted_) sort();
  return this;
}

void RowCache::build(Connection& conn, const std::function<bool()>& trusted) {
  invalidate();
  try {
    Statement rows(conn.handle(),
                   fmt::format("SELECT {}, rowid FROM memory_records WHERE typeof(tenant) = 'text'",
                               LEXICAL_COLUMNS));
    const bool first = rows.step();
    if (!trusted()) return;
    const auto version = conn.data_version();
    for (bool more = first; more; more = rows.step()) store(rows, std::nullopt);
    learn_stamps(conn, SELECT_STAMPS, rows_);
    data_version_ = version;
  } catch (...) {
    invalidate();
    throw;
  }
  warm_ = true;
}

void RowCache::store(const Statement& stmt, const std::optional<std::int64_t>& write) {
  auto raw = std::make_shared<const RawRow>(read_row(stmt));
  Stamp stamp{write, stmt.int64(ROWID_COLUMN)};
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
  std::size_t found = 0;
  std::vector<ChangedRow> changed = changed_rows(conn, SELECT_STAMPS, rows_, repair, found);
  if (found != rows_.size()) {
    std::erase_if(rows_, [repair](const auto& entry) { return entry.second.seen != repair; });
    sorted_ = false;
  }
  reread(conn, changed);
}

void RowCache::reread(Connection& conn, std::vector<ChangedRow>& rows) {
  reread_changed(
      conn, fmt::format("{}, rowid", LEXICAL_COLUMNS), TENANT_COLUMN, rows,
      [this](const Statement& row, const std::optional<std::int64_t>& stamp) { store(row, stamp); },
      [this](const RecordKey& key) {
        if (rows_.erase(key)) sorted_ = false;
      });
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
