#include "korvel/memory/backend/sqlite/internal/vector_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "korvel/host/errors.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::backend::internal {
namespace {

// Blocks of about this many bytes: large enough that a scan spends nothing on moving between
// them, small enough that copying a pinned one on write stays cheap.
constexpr std::size_t BLOCK_BYTES = std::size_t{256} << 10;

Stamp stamp_at(const Statement& stmt, int first) {
  return {stmt.optional_text(first), stmt.int64(first + 1), stmt.int64(first + 2)};
}

}  // namespace

VectorMatrix::VectorMatrix(std::string tenant, std::size_t width)
    : tenant_(std::move(tenant)),
      width_(width),
      rows_per_block_(std::max<std::size_t>(1, BLOCK_BYTES / (width * sizeof(double)))) {}

std::span<const double> VectorMatrix::row(std::size_t slot) const noexcept {
  return {blocks_[slot / rows_per_block_]->values.data() + (slot % rows_per_block_) * width_,
          width_};
}

VectorPin VectorMatrix::pin(std::size_t slot) const {
  return {blocks_[slot / rows_per_block_], row(slot)};
}

double* VectorMatrix::writable_row(std::uint32_t slot) {
  auto& block = blocks_[slot / rows_per_block_];
  if (block.use_count() > 1) {
    // Pinned by a reader outside the lock: it keeps the old block.
    block = std::make_shared<VectorBlock>(*block);
  } else {
    // Pairs with the release of the last other holder, whose reads then precede this write.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return block->values.data() + (slot % rows_per_block_) * width_;
}

std::uint32_t VectorMatrix::add(const RecordKey* key, OwnerId owner, std::span<const double> values,
                                double norm) {
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(norms_.size());
    if (slot % rows_per_block_ == 0) {
      blocks_.push_back(std::make_shared<VectorBlock>(
          VectorBlock{std::vector<double>(rows_per_block_ * width_)}));
    }
    norms_.push_back(0.0);
    owners_.push_back(NO_OWNER);
    keys_.push_back(nullptr);
  }
  keys_[slot] = key;
  set(slot, owner, values, norm);
  return slot;
}

void VectorMatrix::set(std::uint32_t slot, OwnerId owner, std::span<const double> values,
                       double norm) {
  std::memcpy(writable_row(slot), values.data(), width_ * sizeof(double));
  norms_[slot] = norm;
  owners_[slot] = owner;
}

void VectorMatrix::remove(std::uint32_t slot) {
  norms_[slot] = 0.0;
  owners_[slot] = NO_OWNER;
  keys_[slot] = nullptr;
  free_.push_back(slot);
}

const VectorCache* VectorCache::fresh(Connection& conn) {
  if (!warm_) return nullptr;
  const auto version = conn.data_version();
  if (version != data_version_) repair(conn, version);
  return this;
}

const VectorCache* VectorCache::build(Connection& conn, std::optional<std::int64_t> cap) {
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
  invalidate();
  try {
    Statement rows(conn.handle(),
                   "SELECT id, tenant, user_id, embedding_json, updated_at, version, rowid FROM "
                   "memory_records WHERE embedding_json IS NOT NULL");
    while (rows.step()) {
      store_row(rows, rows.int64(6));
      auto entry = index_.find(RecordKeyView{rows.text(1), rows.text(0)});
      if (entry != index_.end()) entry->second.stamp = stamp_at(rows, 4);
    }
  } catch (...) {
    invalidate();  // a failed build installs nothing
    throw;
  }
  data_version_ = version;
  warm_ = true;
  return this;
}

void VectorCache::invalidate() {
  ++layout_;
  warm_ = false;
  index_.clear();
  matrices_.clear();
  unreadable_.clear();
}

OwnerId VectorCache::intern_owner(const std::optional<std::string>& owner) {
  if (!owner) return NO_OWNER;
  auto [at, added] = owner_ids_.try_emplace(*owner, static_cast<OwnerId>(owner_ids_.size() + 1));
  return at->second;
}

std::optional<OwnerId> VectorCache::owner_id(std::string_view owner) const {
  auto found = owner_ids_.find(std::string(owner));
  if (found == owner_ids_.end()) return std::nullopt;
  return found->second;
}

VectorCache::UnreadableRows::const_iterator VectorCache::unreadable_from(
    std::string_view tenant) const {
  if (unreadable_.empty()) return unreadable_.end();
  auto first = unreadable_.lower_bound(RecordKey{std::string(tenant), {}});
  return first != unreadable_.end() && first->first.tenant == tenant ? first : unreadable_.end();
}

bool VectorCache::holds_unreadable(std::string_view tenant) const {
  return unreadable_from(tenant) != unreadable_.end();
}

void VectorCache::raise_unreadable(std::string_view tenant,
                                   const std::optional<std::string>& owner) const {
  // A row of another owner (or of none) is out of an owner's scope, as the streamed search skips
  // it before reading its vector.
  auto earliest = unreadable_.end();
  for (auto it = unreadable_from(tenant); it != unreadable_.end() && it->first.tenant == tenant;
       ++it) {
    if (owner && it->second.owner != owner) continue;
    if (earliest == unreadable_.end() || it->second.rowid < earliest->second.rowid) earliest = it;
  }
  if (earliest == unreadable_.end()) return;
  // Read again, the text raises the error it raised when the cache met it.
  parse_vector(earliest->second.text, earliest->first.id);
}

void VectorCache::upsert(RecordKey key, const std::optional<std::string>& owner,
                         std::span<const double> values) {
  const double norm = vector_norm(values);
  const OwnerId owner_number = intern_owner(owner);
  auto& matrix = matrices_[{key.tenant, values.size()}];
  if (!matrix) matrix = std::make_unique<VectorMatrix>(key.tenant, values.size());
  auto [at, added] = index_.try_emplace(std::move(key));
  if (added) ++layout_;
  Entry& entry = at->second;
  if (!added && entry.matrix == matrix.get()) {
    matrix->set(entry.slot, owner_number, values, norm);
    return;
  }
  if (!added) entry.matrix->remove(entry.slot);
  entry.matrix = matrix.get();
  entry.slot = matrix->add(&at->first, owner_number, values, norm);
}

void VectorCache::remove(Index::iterator entry) {
  ++layout_;
  entry->second.matrix->remove(entry->second.slot);
  index_.erase(entry);
}

void VectorCache::store_row(const Statement& stmt, std::int64_t rowid) {
  std::shared_ptr<const std::vector<double>> vector;
  bool readable = true;
  if (!stmt.is_null(3)) {
    try {
      vector = parse_vector(stmt.text(3), stmt.text(0));
    } catch (const host::Exception&) {
      readable = false;
    }
  }
  if (vector) {
    upsert(RecordKey{std::string(stmt.text(1)), std::string(stmt.text(0))}, stmt.optional_text(2),
           *vector);
    return;
  }
  auto entry = index_.find(RecordKeyView{stmt.text(1), stmt.text(0)});
  if (entry != index_.end()) remove(entry);
  if (!readable) {
    unreadable_.insert_or_assign(
        RecordKey{std::string(stmt.text(1)), std::string(stmt.text(0))},
        Unreadable{rowid, stmt.optional_text(2), std::string(stmt.text(3))});
  }
}

void VectorCache::on_put(const MemoryRecord& record, std::int64_t rowid) {
  if (!warm_) return;
  if (!record.embedding || record.embedding->empty()) {
    on_delete(RecordKey{record.tenant, record.id});
    return;
  }
  RecordKey key{record.tenant, record.id};
  unreadable_.erase(key);
  upsert(key, record.user_id, *record.embedding);
  index_.find(key)->second.stamp = Stamp{timestamp_text(record.updated_at), record.version, rowid};
}

void VectorCache::on_delete(const RecordKey& key) {
  if (!warm_) return;
  unreadable_.erase(key);
  auto entry = index_.find(key);
  if (entry != index_.end()) remove(entry);
}

std::optional<std::span<const double>> VectorCache::vector_of(RecordKeyView key) const {
  auto entry = index_.find(key);
  if (entry == index_.end()) return std::nullopt;
  return entry->second.matrix->row(entry->second.slot);
}

const VectorCache::Entry* VectorCache::entry_of(RecordKeyView key) const {
  auto entry = index_.find(key);
  return entry == index_.end() ? nullptr : &entry->second;
}

void VectorCache::repair(Connection& conn, std::int64_t data_version) {
  // Rows are compared with their stamps in place; only changed rows are copied out.
  const std::uint64_t repair = ++repairs_;
  // An unreadable row has no entry, so the scan below counts it changed and its re-read keeps it
  // aside again while it stays unreadable; one mended, deleted or without a vector is let go.
  unreadable_.clear();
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
      auto known = index_.find(key);
      // A row whose updated_at says nothing (NULL, empty, zero) is re-read every time.
      const bool unchanged = known != index_.end() && has_updated && !updated.empty() &&
                             updated != "0" && known->second.stamp.updated_at == updated &&
                             known->second.stamp.version == rows.int64(3) &&
                             known->second.stamp.rowid == rows.int64(4);
      if (known != index_.end()) {
        known->second.seen = repair;
        ++found;
      }
      if (!unchanged) {
        changed.emplace_back(RecordKey{std::string(key.tenant), std::string(key.id)},
                             stamp_at(rows, 2));
      }
    }
  }
  if (found != index_.size()) {
    // Rows that vanished: their keys were not met by this repair.
    for (auto it = index_.begin(); it != index_.end();) {
      auto next = std::next(it);
      if (it->second.seen != repair) remove(it);
      it = next;
    }
  }
  for (std::size_t offset = 0; offset < changed.size(); offset += KEY_BATCH) {
    const std::size_t end = std::min(changed.size(), offset + KEY_BATCH);
    std::string sql =
        "SELECT id, tenant, user_id, embedding_json, rowid FROM memory_records WHERE ";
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
    host::HashMap<RecordKey, const Stamp*, RecordKeyHash, RecordKeyEqual> batch;
    for (std::size_t i = offset; i < end; ++i) batch.emplace(changed[i].first, &changed[i].second);
    while (rows.step()) {
      store_row(rows, rows.int64(4));
      const RecordKeyView key{rows.text(1), rows.text(0)};
      auto stamp = batch.find(key);
      auto entry = index_.find(key);
      if (stamp != batch.end() && entry != index_.end()) {
        entry->second.stamp = *stamp->second;
        entry->second.seen = repair;
      }
    }
  }
  data_version_ = data_version;
}

}  // namespace korvel::memory::backend::internal
