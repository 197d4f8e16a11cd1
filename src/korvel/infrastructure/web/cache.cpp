#include "korvel/infrastructure/web/cache.hpp"

#include <algorithm>

#include "korvel/async/event_loop.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::web {

namespace {
double now_seconds() { return async::current_loop().time() / 1000.0; }
}  // namespace

async::Task<std::shared_ptr<const Value>> WebCache::get(std::string url) {
  auto found = store_.find(url);
  if (found == store_.end()) co_return nullptr;
  if (now_seconds() - found->second.stored_at < options_.ttl_seconds) co_return found->second.data;
  store_.erase(found);
  co_return nullptr;
}

async::Task<void> WebCache::set(std::string url, Value data) {
  if (static_cast<long>(store_.size()) >= options_.max_size) {
    if (store_.empty()) throw ValueError("WebCache cannot hold an entry: max_size is below 1");
    // min_element keeps the first of equal times: the one inserted first.
    auto oldest = std::min_element(store_.begin(), store_.end(), [](const auto& a, const auto& b) {
      return a.second.stored_at < b.second.stored_at;
    });
    store_.erase(oldest);
  }
  store_.insert_or_assign(std::move(url),
                          Entry{now_seconds(), std::make_shared<const Value>(std::move(data))});
  co_return;
}

async::Task<void> WebCache::invalidate(std::string url) {
  store_.erase(url);
  co_return;
}

}  // namespace korvel::infrastructure::web
