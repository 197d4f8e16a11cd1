// The stored columns of every row but its vector, kept in process for light candidates.
//
// Relevance scoring lists every record of a tenant on each call; read through SQL, each row's
// later columns lie past its stored vector, so a scan walked every vector's bytes. Kept here, a
// listing costs a pass over memory. The rows follow the file as the vector cache does: another
// connection's commits are noticed through "PRAGMA data_version" and repaired row by row by the
// stamps the file's triggers keep (row_stamps.hpp); this connection's own writes are re-read, a
// batch at a time, before the next use. A cold cache is built in a transaction of its own; the
// caller holds one read transaction across `fresh` and the reads of what it answers. Only rows
// whose tenant is text are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/memory/backend/internal/record_key.hpp"
#include "korvel/memory/backend/sqlite/internal/connection.hpp"
#include "korvel/memory/backend/sqlite/internal/row_codec.hpp"
#include "korvel/memory/backend/sqlite/internal/vector_cache.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory::backend::internal {

class RowCache {
 public:
  struct Row {
    std::shared_ptr<const RawRow> raw;  // the record columns, the vector left out
    // `memory_type` and `created_at` read once; absent when they do not parse (a reader then
    // parses again to raise the error).
    std::optional<MemoryType> type{};
    std::optional<host::Timestamp> created{};
    Stamp stamp{};
    std::uint64_t seen = 0;  // the repair that last found the row
    // The row's vector cache entry, looked up at the vector cache's layout `vector_layout`.
    mutable const VectorCache::Entry* vector{};
    mutable std::uint64_t vector_layout = ~std::uint64_t{0};
  };

  // Whether the cache is cold, or so many of this connection's writes wait to be read again that
  // one pass over the table costs less: `build` it then, in a transaction of its own.
  bool stale() const noexcept;
  // Reads every row and its stamp, inside one transaction, the scan of the rows first: until it
  // begins the transaction holds no lock, so another writer may commit. `trusted` is asked once
  // the scan holds the read lock; when it answers false the cache stays cold.
  void build(Connection& conn, const std::function<bool()>& trusted);
  // The cache made coherent with the file by the stamps, or null while cold. Run it, and the reads
  // of what it answers, inside one transaction.
  const RowCache* fresh(Connection& conn);
  // After this connection wrote `key`'s row.
  void on_write(const RecordKey& key);
  // After this connection deleted `key`'s row.
  void on_delete(const RecordKey& key);
  void invalidate();

  // Every row, newest first: by `created_at` descending, then by rowid descending.
  const std::vector<const Row*>& newest_first() const noexcept { return order_; }

 private:
  using Index = host::HashMap<RecordKey, Row, RecordKeyHash, RecordKeyEqual>;

  void repair(Connection& conn);
  // Re-reads `rows` (KEY_BATCH at a time), dropping those whose row is gone.
  void reread(Connection& conn, std::vector<ChangedRow>& rows);
  // Keeps the row the statement is on, stamped `write`.
  void store(const Statement& stmt, const std::optional<std::int64_t>& write);
  void sort();

  bool warm_ = false;
  std::int64_t data_version_ = 0;
  Index rows_;
  host::HashSet<RecordKey, RecordKeyHash, RecordKeyEqual> written_;
  std::vector<const Row*> order_;
  bool sorted_ = false;
  std::uint64_t repairs_ = 0;
};

}  // namespace korvel::memory::backend::internal
