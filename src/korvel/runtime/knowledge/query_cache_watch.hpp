// Tells a search whether the cached query results of its tenant were invalidated while it ran, so
// that a result read before a write is not filed in the cache after the write's invalidation.
//
// A search starts a watch on (cache provider, tenant) before it reads the stores and files its
// result only while the watch has seen no invalidation: `KnowledgeCacheInvalidator` marks every
// watch of the tenant's query results on that provider invalidated before it drops them. A watch
// exists only while its search runs; the watches of one event loop share that loop's table (a
// loop service), whichever pipeline objects start and invalidate them. Other processes and loops
// sharing the cache are not covered. Loop-thread only.
//
//   QueryCacheWatch watch(*cache, "acme");
//   Value result = co_await run_search();
//   if (!watch.invalidated()) co_await cache->set(key, result, ttl);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "korvel/foundation/cache/provider.hpp"

namespace korvel::runtime::knowledge {

class QueryCacheWatch {
  using Key = std::pair<const foundation::cache::CacheProvider*, std::string>;  // tenant resolved

 public:
  class Table;

  // Starts watching `tenant`'s (a resolved tenant) query results in `cache` on the running loop.
  // RuntimeError off any loop.
  QueryCacheWatch(const foundation::cache::CacheProvider& cache, std::string tenant);
  QueryCacheWatch(const QueryCacheWatch&) = delete;
  QueryCacheWatch& operator=(const QueryCacheWatch&) = delete;
  ~QueryCacheWatch();

  // Whether an invalidation of the watched results began since the watch started.
  bool invalidated() const noexcept;

  // Marks every running watch of `tenant`'s (resolved) query results in `cache` on the running
  // loop invalidated. RuntimeError off any loop.
  static void invalidate(const foundation::cache::CacheProvider& cache, const std::string& tenant);

 private:
  struct Slot {
    std::uint64_t invalidations = 0;
    std::size_t watches = 0;
  };

  Table* table_;
  std::map<Key, Slot>::iterator slot_;
  std::uint64_t seen_;
};

// The running watches of one event loop: `loop.service<QueryCacheWatch::Table>()`.
class QueryCacheWatch::Table {
 public:
  std::size_t size() const noexcept { return slots_.size(); }

 private:
  friend class QueryCacheWatch;
  std::map<Key, Slot> slots_;
};

}  // namespace korvel::runtime::knowledge
