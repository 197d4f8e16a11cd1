// The in-process cache: LRU-bounded, with a time-to-live per entry.
//
// Entries live in one map whose order is the recency order: storing appends, a hit of `get` moves
// the key to the back, eviction takes the front. Every entry expires once its age on the
// monotonic clock exceeds its time-to-live (an age equal to it is still live); an expired entry
// stays, and counts toward the size bound, until `get` meets it or something removes it. No
// operation suspends or raises. A stored value is kept once and shared with every reader; it is
// never copied or serialised.
//
//   MemoryCache cache(/*max_size=*/2);
//   co_await cache.set("a", 1);
//   co_await cache.set("b", 2, /*ttl=*/10.0);
//   co_await cache.get("a");          // -> 1; "a" is now the most recent
//   co_await cache.set("c", 3);       // evicts "b"
//   co_await cache.delete_prefix(""); // 2
#pragma once

#include <boost/describe.hpp>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/foundation/cache/provider.hpp"
#include "korvel/host/hash_tables.hpp"

namespace korvel::foundation::cache {

// One stored value with its monotonic creation time and time-to-live, both in seconds. Expiry is
// judged on the creation time the cache keeps in the clock's own milliseconds, not on this copy.
struct CacheEntry {
  CachedValue value{};  // null for a stored null
  double created_at = 0.0;
  double ttl = 0.0;
  long long access_count = 0;  // hits `get` served from this entry

  // Entries are equal when their values (not their handles) and the other fields are.
  bool operator==(const CacheEntry& other) const;
};
BOOST_DESCRIBE_STRUCT(CacheEntry, (), (value, created_at, ttl, access_count))

// Not thread-safe; operations of tasks on one loop never interleave because none suspends.
class MemoryCache : public CacheProvider {
 public:
  // `max_size`: storing a new key while this many entries (or more) are held evicts the least
  // recently used one first, so a bound of 0 or less keeps at most one entry. `default_ttl`
  // (seconds) is given to entries stored with no or a zero time-to-live.
  explicit MemoryCache(long long max_size = 1000, double default_ttl = 300.0);

  // A hit counts an access and makes the key the most recent; an expired entry is removed and
  // reads as null.
  async::Task<CachedValue> get(std::string_view key) override;
  // Replaces an existing key without evicting; a negative `ttl` is kept, so the entry is expired
  // at once.
  async::Task<void> set(std::string key, Value value,
                        std::optional<double> ttl = std::nullopt) override;
  // True when the key was held, expired or not.
  async::Task<bool> delete_(std::string_view key) override;
  // Leaves order, access counts and expired entries alone.
  async::Task<bool> exists(std::string_view key) override;
  async::Task<void> clear() override;
  // Counts expired entries among those removed; the empty prefix removes everything.
  async::Task<long long> delete_prefix(std::string_view prefix) override;
  bool supports_delete_prefix() const noexcept override { return true; }

  // Entries held, expired ones included.
  long long size() const noexcept { return static_cast<long long>(index_.size()); }
  // The entry under `key`, expired or not, without touching its recency or access count.
  const CacheEntry* entry(std::string_view key) const;

  // Both bounds are read afresh at every store; changing them re-times or shrinks nothing held.
  long long max_size() const noexcept { return max_size_; }
  void set_max_size(long long max_size) noexcept { max_size_ = max_size; }
  double default_ttl() const noexcept { return default_ttl_; }
  void set_default_ttl(double default_ttl) noexcept { default_ttl_ = default_ttl; }

 private:
  struct Slot {
    std::string key;
    CacheEntry entry;
    // The creation time on the monotonic clock in its own unit: the age is taken there and
    // converted once, so an entry read exactly its time-to-live after storing is still live.
    double created_ms = 0.0;
  };
  using Order = std::list<Slot>;  // front: least recently used

  CachedValue take(std::string_view key);
  void store(std::string key, Value value, std::optional<double> ttl);
  bool remove(std::string_view key);
  long long remove_prefix(std::string_view prefix);
  static bool is_expired(const Slot& slot);
  void evict_lru();
  void erase(Order::iterator slot);

  long long max_size_;
  double default_ttl_;
  Order order_;
  // Keys point into `order_`, which keeps the recency order, so the index needs none of its own.
  // Its entries sit in the table itself: a hit reaches its entry with no further load.
  host::FlatHashMap<std::string_view, Order::iterator> index_;
};

}  // namespace korvel::foundation::cache
