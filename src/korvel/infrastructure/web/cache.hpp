// `WebCache`: recent page results in memory, keyed by the address asked for.
//
//   auto cache = std::make_shared<WebCache>(WebCache::Options{.ttl_seconds = 300});
//   co_await cache->set(url, page);
//   std::shared_ptr<const Value> hit = co_await cache->get(url);  // the stored map itself
//
// An entry is served for just under `ttl_seconds` of loop time after it was stored. A store into a
// full cache first evicts the entry stored longest ago (the first inserted among equal times),
// even when the address being stored is already present. Nothing expires in the background. The
// operations never suspend, so back-ends on one loop may share a cache without a lock.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"

namespace korvel::infrastructure::web {

class WebCache {
 public:
  struct Options {
    double ttl_seconds = 300;
    // Entries at which a store first evicts one; 0 or less makes every store fail.
    long max_size = 1000;
  };

  WebCache() = default;
  explicit WebCache(Options options) : options_(options) {}

  // The stored map, or none when the address has no entry or its entry has expired (an expired
  // entry is removed).
  async::Task<std::shared_ptr<const Value>> get(std::string url);
  // Stores `data` under `url` with the current time. Raises ValueError when the cache can hold no
  // entry (max_size 0 or less).
  async::Task<void> set(std::string url, Value data);
  async::Task<void> invalidate(std::string url);

  std::size_t size() const noexcept { return store_.size(); }

 private:
  struct Entry {
    double stored_at = 0;  // loop time, seconds
    std::shared_ptr<const Value> data;
  };

  Options options_{};
  host::OrderedMap<std::string, Entry> store_;
};

}  // namespace korvel::infrastructure::web
