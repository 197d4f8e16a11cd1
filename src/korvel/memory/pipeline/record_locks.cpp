#include "korvel/memory/pipeline/record_locks.hpp"

#include <fmt/format.h>

#include <utility>

#include "korvel/async/event_loop.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::memory::pipeline {

std::shared_ptr<RecordLocks> RecordLocks::of_scope(std::shared_ptr<RecordLocks> given,
                                                   LockScope scope, std::string_view option) {
  if (!given) return std::make_shared<RecordLocks>(scope);
  if (given->scope() != scope) {
    throw ValueError(fmt::format("{} takes locks of scope {}, not {}", option,
                                 host::to_string(given->scope()), host::to_string(scope)));
  }
  return given;
}

RecordLocks::Held::Held(RecordLocks* handle, Table* table, Key key, async::LockGuard guard) noexcept
    : handle_(handle), table_(table), key_(std::move(key)), guard_(std::move(guard)) {}

RecordLocks::Held::Held(Held&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      table_(other.table_),
      key_(std::move(other.key_)),
      guard_(std::move(other.guard_)) {}

RecordLocks::Held::~Held() {
  if (handle_ == nullptr) return;
  guard_.release();
  handle_->leave(*table_, key_);
}

async::Task<RecordLocks::Held> RecordLocks::hold(std::string tenant, std::string id) {
  Table& table = async::current_loop().service<Table>();
  Key key{scope_, std::move(tenant), std::move(id)};
  // A map's node stays put while others come and go; this one stays while it has users.
  Table::Slot& slot = table.slots_[key];
  ++slot.users;
  ++users_;
  try {
    async::LockGuard guard = co_await slot.lock.scoped();
    co_return Held(this, &table, std::move(key), std::move(guard));
  } catch (...) {
    leave(table, key);  // a cancelled waiter never held the lock
    throw;
  }
}

void RecordLocks::leave(Table& table, const Key& key) noexcept {
  --users_;
  auto found = table.slots_.find(key);
  if (found == table.slots_.end()) return;
  if (--found->second.users == 0) table.slots_.erase(found);
}

}  // namespace korvel::memory::pipeline
