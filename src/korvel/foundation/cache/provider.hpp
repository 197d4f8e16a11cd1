// The cache interface every cache implements and every cache user codes against.
//
// All operations are awaited. A read hands out the stored value itself, shared and immutable,
// never a copy; it gives null both for a miss and for a stored null, so callers that treat null
// as a miss recompute such a value. `delete_prefix` is optional: the default
// refuses with NotImplementedError, and scoped invalidation (dropping one tenant's cached
// retrieval results) needs a provider that overrides it.
//
// Keys: `set` keeps its key and takes it by value. Every other operation only reads its key (or
// prefix) and takes a view, so a lookup of a long key copies nothing; the viewed text must stay
// valid until the operation completes. Awaiting the call at once (`co_await cache->get(key)`)
// guarantees that, even for a temporary key. A task that is stored, spawned or awaited later
// needs a key that outlives it.
//
//   async::Task<Value> cached_answer(std::shared_ptr<CacheProvider> cache, std::string key) {
//     if (CachedValue hit = co_await cache->get(key)) co_return *hit;
//     Value fresh = co_await compute();
//     co_await cache->set(key, fresh, 60.0);
//     co_return fresh;
//   }
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::foundation::cache {

// A cached value as a read hands it out: shared with the cache, never changed in place.
using CachedValue = std::shared_ptr<const Value>;

class CacheProvider {
 public:
  virtual ~CacheProvider() = default;

  // The value held under `key`; null when no unexpired entry is held or the held value is null.
  virtual async::Task<CachedValue> get(std::string_view key) = 0;
  // Stores `value` under `key`, replacing any earlier entry; `ttl` (seconds) absent leaves the
  // time-to-live to the provider's default.
  virtual async::Task<void> set(std::string key, Value value,
                                std::optional<double> ttl = std::nullopt) = 0;
  // Removes the entry under `key`; true when there was one.
  virtual async::Task<bool> delete_(std::string_view key) = 0;
  // True when an unexpired entry is held under `key`.
  virtual async::Task<bool> exists(std::string_view key) = 0;
  // Removes every entry.
  virtual async::Task<void> clear() = 0;
  // Removes every entry whose key begins with `prefix`; gives the number removed. The default
  // removes nothing and raises NotImplementedError "<ProviderClass> cannot delete by prefix; ...".
  virtual async::Task<long long> delete_prefix(std::string_view prefix);
  // Whether `delete_prefix` is implemented; a provider that overrides it says so here, so a
  // component that depends on it can refuse the provider up front instead of failing halfway.
  virtual bool supports_delete_prefix() const noexcept { return false; }
};

}  // namespace korvel::foundation::cache
