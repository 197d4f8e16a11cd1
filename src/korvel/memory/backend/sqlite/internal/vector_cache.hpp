// The in-process copy of every stored vector, kept coherent with the database file.
//
// Entries hold immutable shared vectors with their norms, so a reader that took one keeps a valid
// vector whatever later puts and repairs do. Other connections' commits are noticed through
// "PRAGMA data_version" and repaired row by row by stamp: the stored `updated_at`, `version` and
// rowid. Every put is an INSERT OR REPLACE, which gives the row a new rowid, so a foreign put that
// changes only the vector is re-read too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvel/memory/backend/internal/record_key.hpp"
#include "korvel/memory/backend/sqlite/internal/connection.hpp"
#include "korvel/memory/backend/sqlite/internal/row_codec.hpp"

namespace korvel::memory::backend::internal {

struct CachedVector {
  std::optional<std::string> owner;  // the record's user_id
  VectorRef vector;
  double norm = 0.0;
};

struct Stamp {
  std::optional<std::string> updated_at;
  std::int64_t version = 0;
  std::int64_t rowid = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

using VectorMap = std::unordered_map<RecordKey, CachedVector, RecordKeyHash, RecordKeyEqual>;

// The most keys one IN/OR list binds.
inline constexpr std::size_t KEY_BATCH = 500;

class VectorCache {
 public:
  // The warm cache made coherent with the file, or null while cold.
  const VectorMap* fresh(Connection& conn);
  // `fresh`, building it first when cold unless more than `cap` vectors are stored.
  const VectorMap* build(Connection& conn, std::optional<std::int64_t> cap);
  // After this connection committed a put of `record` as row `rowid`.
  void on_put(const MemoryRecord& record, std::int64_t rowid);
  // After this connection deleted `key`.
  void on_delete(const RecordKey& key);
  void invalidate() { warm_ = false, vectors_.clear(), stamps_.clear(); }
  bool warm() const noexcept { return warm_; }

 private:
  void repair(Connection& conn, std::int64_t data_version);

  bool warm_ = false;
  std::int64_t data_version_ = 0;
  VectorMap vectors_;
  struct StampEntry {
    Stamp stamp;
    std::uint64_t seen = 0;  // the repair that last found the row
  };
  std::unordered_map<RecordKey, StampEntry, RecordKeyHash, RecordKeyEqual> stamps_;
  std::uint64_t repairs_ = 0;
};

}  // namespace korvel::memory::backend::internal
