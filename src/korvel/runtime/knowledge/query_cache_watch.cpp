#include "korvel/runtime/knowledge/query_cache_watch.hpp"

#include "korvel/async/event_loop.hpp"

namespace korvel::runtime::knowledge {

QueryCacheWatch::QueryCacheWatch(const foundation::cache::CacheProvider& cache, std::string tenant)
    : table_(&async::current_loop().service<Table>()),
      // A map's node stays put while others come and go; this one stays while it has watches.
      slot_(table_->slots_.try_emplace(Key{&cache, std::move(tenant)}).first),
      seen_(slot_->second.invalidations) {
  ++slot_->second.watches;
}

QueryCacheWatch::~QueryCacheWatch() {
  if (--slot_->second.watches == 0) table_->slots_.erase(slot_);
}

bool QueryCacheWatch::invalidated() const noexcept { return slot_->second.invalidations != seen_; }

void QueryCacheWatch::invalidate(const foundation::cache::CacheProvider& cache,
                                 const std::string& tenant) {
  Table& table = async::current_loop().service<Table>();
  auto found = table.slots_.find(Key{&cache, tenant});
  if (found != table.slots_.end()) ++found->second.invalidations;
}

}  // namespace korvel::runtime::knowledge
