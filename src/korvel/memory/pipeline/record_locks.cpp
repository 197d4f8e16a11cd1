#include "korvel/memory/pipeline/record_locks.hpp"

namespace korvel::memory::pipeline {

RecordLocks::Held::Held(RecordLocks* table, Key key, async::LockGuard guard) noexcept
    : table_(table), key_(std::move(key)), guard_(std::move(guard)) {}

RecordLocks::Held::Held(Held&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      key_(std::move(other.key_)),
      guard_(std::move(other.guard_)) {}

RecordLocks::Held::~Held() {
  if (table_ == nullptr) return;
  guard_.release();
  table_->leave(key_);
}

async::Task<RecordLocks::Held> RecordLocks::hold(std::string tenant, std::string id) {
  Key key{std::move(tenant), std::move(id)};
  auto& slot = slots_[key];
  if (!slot) slot = std::make_unique<Slot>();
  Slot* const held = slot.get();
  ++held->users;
  try {
    async::LockGuard guard = co_await held->lock.scoped();
    co_return Held(this, std::move(key), std::move(guard));
  } catch (...) {
    leave(key);  // a cancelled waiter never held the lock
    throw;
  }
}

void RecordLocks::leave(const Key& key) {
  auto found = slots_.find(key);
  if (found == slots_.end()) return;
  if (--found->second->users == 0) slots_.erase(found);
}

}  // namespace korvel::memory::pipeline
