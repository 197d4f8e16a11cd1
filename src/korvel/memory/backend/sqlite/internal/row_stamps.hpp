// The write stamps of the record rows, kept in the file by triggers.
//
// Every insert, update and delete of a record row, by any writer of the file (this build, an older
// one, the sqlite3 shell), runs a trigger that numbers the write from a counter kept in the file
// and files the number under the row's key in `memory_record_stamps`. The counter only grows, so
// no later state of a row carries a stamp an earlier one had, even when a delete and a re-put
// give back the same rowid, `updated_at` and `version`. The caches judge a row unchanged by this
// number alone, and read the stamps from their narrow table instead of from the records.
//
// This build's own connections run without the triggers and file the stamps of their writes by
// statements of their own: a trigger on the table makes SQLite keep a statement journal for every
// insert (a copy of each page the insert touches that its transaction had already written, spilled
// to a temporary file), which nearly doubled the cost of a put. Such a connection numbers each
// write transaction once and files that number for every row it writes; two states of one row are
// never committed by one transaction, so the numbers still tell them apart.
//
// The caches trust the stamps only while the stamp schema is whole and the file's schema version
// is the one they were built under: each read transaction compares it. Each open makes a stamp
// schema that is not whole again, and so does each write, under its write lock.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/memory/backend/internal/record_key.hpp"
#include "korvel/memory/backend/sqlite/internal/connection.hpp"

namespace korvel::memory::backend::internal {

// The most keys one IN/OR list binds.
inline constexpr std::size_t KEY_BATCH = 500;

// The number of the write that left a row as it is, and the row's rowid; `write` is unknown
// (nullopt) for a row this connection wrote itself, which the next repair reads again.
struct Stamp {
  std::optional<std::int64_t> write;
  std::int64_t rowid = 0;
};

// The stamps of rows whose tenant is text (every tenant-scoped read binds a text tenant, so no
// other row is ever in scope) as (tenant, id, stamp); the second only those of rows storing a
// vector.
extern const char* const SELECT_STAMPS;
extern const char* const SELECT_VECTOR_STAMPS;

// Whether `known` still describes the row the stamp scan shows as `scanned` (NULL: a writer
// removed the counter, so nothing can be told and the row is read again).
inline bool same_write(const Stamp& known, const std::optional<std::int64_t>& scanned) {
  return known.write && scanned && *known.write == *scanned;
}

// A row the stamp scan found changed, to be read again by its key. `blob_id`: another writer
// stored the id as a BLOB, which a text never equals.
struct ChangedRow {
  RecordKey key;
  bool blob_id;
  std::optional<std::int64_t> stamp;
};

// Column `column` of a stamp scan's row: the stamp, or nullopt when NULL.
std::optional<std::int64_t> stamp_at(const Statement& stmt, int column);

// Gives each row of `index` (a cache's rows by key, each with its `stamp`) the stamp `sql`
// (SELECT_STAMPS or SELECT_VECTOR_STAMPS) shows for it.
template <class Index>
void learn_stamps(Connection& conn, const char* sql, Index& index);

// Marks each row of `index` that `sql` still shows as seen by `repair` (counting the entries
// met in `found`), and answers the rows whose stamp differs from the one `index` holds, or that it
// lacks.
template <class Index>
std::vector<ChangedRow> changed_rows(Connection& conn, const char* sql, Index& index,
                                     std::uint64_t repair, std::size_t& found);

// Reads `changed` again (sorting it by key), KEY_BATCH rows at a time, by "SELECT `columns` FROM
// memory_records WHERE (tenant = ? AND id = ?) OR ...", the id being column 0 and the tenant
// column `tenant_column`: hands each row found to `store` with its stamp, and the key of each row
// not found (removed by a writer that left its stamp behind) to `drop`.
template <class Store, class Drop>
void reread_changed(Connection& conn, std::string_view columns, int tenant_column,
                    std::vector<ChangedRow>& changed, Store store, Drop drop);

// Has `conn` run without the file's triggers: its writes file their stamps themselves.
void write_without_triggers(Connection& conn);

// The statements a connection without triggers stamps its writes by: the counter bumped and read
// once per write transaction; a row's stamp filed (tenant, id, stamp or NULL, has_vector) after
// each insert.
extern const char* const BUMP_WRITES;
extern const char* const LAST_WRITE;
extern const char* const FILE_STAMP;

// The statement dropping the stamps of the records "WHERE `where`" names (every stamp when
// `where` is empty), run before the records' own delete and with the same bindings.
std::string drop_stamps(std::string_view where);

// Files `write` as the stamp of the row (`tenant`, `id`) by `file` (FILE_STAMP).
void file_stamp(Statement& file, std::string_view tenant, std::string_view id,
                const std::optional<std::int64_t>& write, bool has_vector);

// Whether the file holds a table named `name`.
bool has_table(Connection& conn, const char* name);

// Whether the file holds the counter, the stamp table and the three triggers on
// `memory_records`. A schema tool that rebuilds `memory_records` (a new table, a copy, a drop, a
// rename) drops the triggers with the old table; a user may drop a table.
bool row_stamps_whole(Connection& conn);

// Makes the counter, the stamp table and its triggers anew, every stored row stamped with one
// number above any the file still shows (0 on a file that never had stamps). Run under the write
// lock.
void make_row_stamps(Connection& conn);

// "SELECT `columns` FROM memory_records WHERE (tenant = ? AND id = ?) OR ..." for `keys`.
std::string select_by_keys(std::string_view columns, std::span<const ChangedRow> keys);

template <class Index>
void learn_stamps(Connection& conn, const char* sql, Index& index) {
  Statement stamps(conn.handle(), sql);
  while (stamps.step()) {
    auto known = index.find(RecordKeyView{stamps.text(0), stamps.text(1)});
    if (known != index.end()) known->second.stamp.write = stamp_at(stamps, 2);
  }
}

template <class Index>
std::vector<ChangedRow> changed_rows(Connection& conn, const char* sql, Index& index,
                                     std::uint64_t repair, std::size_t& found) {
  std::vector<ChangedRow> changed;
  Statement stamps(conn.handle(), sql);
  while (stamps.step()) {
    // Asked before the id is read as text, which converts it in place.
    const bool blob_id = stamps.column_type(1) == SQLITE_BLOB;
    const RecordKeyView key{stamps.text(0), stamps.text(1)};
    const std::optional<std::int64_t> stamp = stamp_at(stamps, 2);
    auto known = index.find(key);
    // Counted once per entry: a row whose id is the BLOB of another's text meets that row's entry
    // too, and counted twice it would make up for a row another writer deleted.
    if (known != index.end() && known->second.seen != repair) {
      known->second.seen = repair;
      ++found;
    }
    if (known == index.end() || !same_write(known->second.stamp, stamp)) {
      changed.push_back({RecordKey{std::string(key.tenant), std::string(key.id)}, blob_id, stamp});
    }
  }
  return changed;
}

template <class Store, class Drop>
void reread_changed(Connection& conn, std::string_view columns, int tenant_column,
                    std::vector<ChangedRow>& changed, Store store, Drop drop) {
  auto key_of = [](const ChangedRow& row) {
    return std::pair<std::string_view, std::string_view>(row.key.tenant, row.key.id);
  };
  std::sort(changed.begin(), changed.end(),
            [&](const ChangedRow& a, const ChangedRow& b) { return key_of(a) < key_of(b); });
  std::vector<bool> found;
  for (std::size_t offset = 0; offset < changed.size(); offset += KEY_BATCH) {
    const std::span<const ChangedRow> batch(changed.data() + offset,
                                            std::min(changed.size() - offset, KEY_BATCH));
    Statement rows(conn.handle(), select_by_keys(columns, batch));
    int p = 1;
    for (const ChangedRow& row : batch) {
      rows.bind(p++, std::string_view(row.key.tenant));
      rows.bind(p++, std::string_view(row.key.id));
    }
    found.assign(batch.size(), false);
    while (rows.step()) {
      const std::pair<std::string_view, std::string_view> key(rows.text(tenant_column),
                                                              rows.text(0));
      const auto at =
          std::lower_bound(batch.begin(), batch.end(), key,
                           [&](const ChangedRow& row, const auto& k) { return key_of(row) < k; });
      if (at == batch.end() || key_of(*at) != key) continue;
      found[static_cast<std::size_t>(at - batch.begin())] = true;
      store(rows, at->stamp);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!found[i]) drop(batch[i].key);
    }
  }
}

}  // namespace korvel::memory::backend::internal
