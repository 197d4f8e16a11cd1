// The in-process copy of every stored vector, kept coherent with the database file.
//
// Vectors of one tenant and width sit side by side in one matrix, row after row, with their norms
// and owners in arrays beside it, so a search streams through memory at its full speed. A row is
// addressed by its slot; slots of removed rows are reused. The matrix is cut into blocks that a
// reader outside the lock (a light candidate's deferred decoder) may pin: a write to a pinned
// block copies it first, so the pinned rows never change under their reader.
//
// Other connections' commits are noticed through "PRAGMA data_version" and repaired row by row
// by the stamps the file's triggers keep (row_stamps.hpp): a row whose stamp changed is read
// again by its key. A cold cache is built in a transaction of its own; the caller holds one read
// transaction across a repair and the reads that use the cache, so both see one stored state. Only
// rows whose tenant is text are kept: no tenant-scoped read ever meets another.
//
// A stored vector that cannot be read (another writer's `5`, `{"v": [0, 1]}`, `["x"]`) is kept
// aside under its own key with its text, so only reads of its tenant meet its error. Having no
// entry, such a row is re-read (by rowid, so an id stored as a BLOB is found) by every repair:
// once mended or deleted it leaves the set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/memory/backend/internal/record_key.hpp"
#include "korvel/memory/backend/sqlite/internal/connection.hpp"
#include "korvel/memory/backend/sqlite/internal/row_codec.hpp"
#include "korvel/memory/backend/sqlite/internal/row_stamps.hpp"

namespace korvel::memory::backend::internal {

// Owners are numbered once per cache; 0 is "no owner" (a NULL user_id).
using OwnerId = std::uint32_t;
inline constexpr OwnerId NO_OWNER = 0;

struct VectorBlock {
  std::vector<double> values;
};

// A row kept readable outside the lock.
struct VectorPin {
  std::shared_ptr<const VectorBlock> block;
  std::span<const double> values;
};

// The rows of one (tenant, width).
class VectorMatrix {
 public:
  VectorMatrix(std::string tenant, std::size_t width);

  const std::string& tenant() const noexcept { return tenant_; }
  std::size_t width() const noexcept { return width_; }
  std::size_t rows_per_block() const noexcept { return rows_per_block_; }
  // Slots in use or free; slot s lies in block s / rows_per_block().
  std::size_t slots() const noexcept { return norms_.size(); }
  std::size_t blocks() const noexcept { return blocks_.size(); }
  const double* block_values(std::size_t block) const noexcept {
    return blocks_[block]->values.data();
  }
  // 0.0 for a free slot (and for a stored zero vector: neither is ever scored).
  double norm(std::size_t slot) const noexcept { return norms_[slot]; }
  OwnerId owner(std::size_t slot) const noexcept { return owners_[slot]; }
  // Null for a free slot.
  const RecordKey* key(std::size_t slot) const noexcept { return keys_[slot]; }
  std::span<const double> row(std::size_t slot) const noexcept;
  VectorPin pin(std::size_t slot) const;

  std::uint32_t add(const RecordKey* key, OwnerId owner, std::span<const double> values,
                    double norm);
  void set(std::uint32_t slot, OwnerId owner, std::span<const double> values, double norm);
  void remove(std::uint32_t slot);
  bool empty() const noexcept { return free_.size() == norms_.size(); }

 private:
  double* writable_row(std::uint32_t slot);

  std::string tenant_;
  std::size_t width_;
  std::size_t rows_per_block_;
  std::vector<std::shared_ptr<VectorBlock>> blocks_;
  std::vector<double> norms_;
  std::vector<OwnerId> owners_;
  std::vector<const RecordKey*> keys_;
  std::vector<std::uint32_t> free_;
};

class VectorCache {
 public:
  struct Entry {
    VectorMatrix* matrix = nullptr;
    std::uint32_t slot = 0;
    Stamp stamp{};
    std::uint64_t seen = 0;  // the repair that last found the row
  };

  // This cache made coherent with the file, or null while cold. Run it, and the reads that use
  // what it answers, inside one transaction.
  const VectorCache* fresh(Connection& conn);
  // `fresh`, building it first when cold unless more than `cap` vectors are stored.
  const VectorCache* build(Connection& conn, std::optional<std::int64_t> cap);
  // After this connection committed a put of `record` as row `rowid`.
  void on_put(const MemoryRecord& record, std::int64_t rowid);
  // After this connection deleted `key`.
  void on_delete(const RecordKey& key);
  void invalidate();
  bool warm() const noexcept { return warm_; }

  // The cached vector of `key`, if any; valid until the cache next changes.
  std::optional<std::span<const double>> vector_of(RecordKeyView key) const;
  // `key`'s entry (null: no vector), which stays `key`'s while `layout()` is unchanged: it
  // changes whenever a key gains or loses its entry, not when a vector is replaced.
  const Entry* entry_of(RecordKeyView key) const;
  std::uint64_t layout() const noexcept { return layout_; }
  static VectorPin pin(const Entry& entry) { return entry.matrix->pin(entry.slot); }
  // The matrices of `tenant`, by width.
  template <class Visit>
  void for_each_matrix(std::string_view tenant, Visit visit) const {
    for (auto it = matrices_.lower_bound({std::string(tenant), 0});
         it != matrices_.end() && it->first.first == tenant; ++it) {
      visit(*it->second);
    }
  }
  // `owner`'s number, or nullopt when no cached row has that owner.
  std::optional<OwnerId> owner_id(std::string_view owner) const;
  // Whether `tenant` holds a stored vector the cache could not read.
  bool holds_unreadable(std::string_view tenant) const;
  // Raises the error of `tenant`'s first (by rowid) unreadable stored vector, if it holds one; of
  // `owner`'s only, when given.
  void raise_unreadable(std::string_view tenant, const std::optional<std::string>& owner) const;

 private:
  using Index = host::HashMap<RecordKey, Entry, RecordKeyHash, RecordKeyEqual>;
  struct Unreadable {
    std::int64_t rowid;
    std::optional<std::string> owner;
    std::string text;
  };
  using UnreadableRows = std::map<RecordKey, Unreadable>;

  void repair(Connection& conn, std::int64_t data_version);
  // Stores or drops the vector of the row (id, tenant, user_id, embedding_json, rowid), stamped
  // `stamp`; a vector that cannot be read is kept aside.
  void store_row(const Statement& stmt, const std::optional<std::int64_t>& stamp);
  // The first of `tenant`'s unreadable rows (its others follow it), or the end.
  UnreadableRows::const_iterator unreadable_from(std::string_view tenant) const;
  Entry& upsert(RecordKey key, const std::optional<std::string>& owner,
                std::span<const double> values);
  void remove(Index::iterator entry);
  OwnerId intern_owner(const std::optional<std::string>& owner);

  bool warm_ = false;
  std::int64_t data_version_ = 0;
  Index index_;
  std::map<std::pair<std::string, std::size_t>, std::unique_ptr<VectorMatrix>> matrices_;
  host::TextHashMap<OwnerId> owner_ids_;
  UnreadableRows unreadable_;
  std::uint64_t repairs_ = 0;
  std::uint64_t layout_ = 0;
};

}  // namespace korvel::memory::backend::internal
