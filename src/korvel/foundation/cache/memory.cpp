#include "korvel/foundation/cache/memory.hpp"

#include <vector>

#include "korvel/host/timestamp.hpp"

namespace korvel::foundation::cache {

bool CacheEntry::operator==(const CacheEntry& other) const {
  const bool same_value =
      value == other.value || (value && other.value && host::value_equal(*value, *other.value));
  return same_value && created_at == other.created_at && ttl == other.ttl &&
         access_count == other.access_count;
}

MemoryCache::MemoryCache(long long max_size, double default_ttl)
    : max_size_(max_size), default_ttl_(default_ttl) {}

async::Task<CachedValue> MemoryCache::get(std::string_view key) { co_return take(key); }

async::Task<void> MemoryCache::set(std::string key, Value value, std::optional<double> ttl) {
  store(std::move(key), std::move(value), ttl);
  co_return;
}

async::Task<bool> MemoryCache::delete_(std::string_view key) { co_return remove(key); }

async::Task<bool> MemoryCache::exists(std::string_view key) {
  auto found = index_.find(key);
  co_return found != index_.end() && !is_expired(*found->second);
}

async::Task<void> MemoryCache::clear() {
  index_.clear();
  order_.clear();
  co_return;
}

async::Task<long long> MemoryCache::delete_prefix(std::string_view prefix) {
  co_return remove_prefix(prefix);
}

const CacheEntry* MemoryCache::entry(std::string_view key) const {
  auto found = index_.find(key);
  return found == index_.end() ? nullptr : &found->second->entry;
}

CachedValue MemoryCache::take(std::string_view key) {
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  auto slot = found->second;
  if (is_expired(*slot)) {
    erase(slot);
    return nullptr;
  }
  ++slot->entry.access_count;
  order_.splice(order_.end(), order_, slot);
  return slot->entry.value;
}

void MemoryCache::store(std::string key, Value value, std::optional<double> ttl) {
  if (auto found = index_.find(key); found != index_.end()) {
    erase(found->second);
  } else if (size() >= max_size_) {
    evict_lru();
  }
  const double lifetime = ttl && *ttl != 0.0 ? *ttl : default_ttl_;
  CachedValue shared = value.is_null() ? nullptr : std::make_shared<const Value>(std::move(value));
  const double now_ms = host::monotonic_ms();
  auto slot = order_.insert(order_.end(), Slot{.key = std::move(key),
                                               .entry = CacheEntry{.value = std::move(shared),
                                                                   .created_at = now_ms / 1000.0,
                                                                   .ttl = lifetime},
                                               .created_ms = now_ms});
  index_.emplace(slot->key, slot);
}

bool MemoryCache::remove(std::string_view key) {
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  erase(found->second);
  return true;
}

long long MemoryCache::remove_prefix(std::string_view prefix) {
  std::vector<Order::iterator> matches;
  for (auto slot = order_.begin(); slot != order_.end(); ++slot) {
    if (std::string_view(slot->key).starts_with(prefix)) matches.push_back(slot);
  }
  for (auto slot : matches) erase(slot);
  return static_cast<long long>(matches.size());
}

bool MemoryCache::is_expired(const Slot& slot) {
  return (host::monotonic_ms() - slot.created_ms) / 1000.0 > slot.entry.ttl;
}

void MemoryCache::evict_lru() {
  if (!order_.empty()) erase(order_.begin());
}

void MemoryCache::erase(Order::iterator slot) {
  index_.erase(std::string_view(slot->key));
  order_.erase(slot);
}

}  // namespace korvel::foundation::cache
