#include "korvel/testing/fakes.hpp"

namespace korvel::testing {

async::Task<void> FakeEventEmitter::emit(std::string event, Value data) {
  events.emplace_back(std::move(event), std::move(data));
  co_return;
}

async::Task<foundation::cache::CachedValue> FakeCache::get(std::string_view key) {
  auto it = store.find(std::string(key));
  // A stored null reads as a miss, as the cache interface promises.
  if (it == store.end() || it->second->is_null()) co_return nullptr;
  co_return it->second;
}

async::Task<void> FakeCache::set(std::string key, Value value, std::optional<double> /*ttl*/) {
  store.insert_or_assign(std::move(key), std::make_shared<const Value>(std::move(value)));
  co_return;
}

async::Task<bool> FakeCache::delete_(std::string_view key) {
  co_return store.erase(std::string(key)) > 0;
}

async::Task<bool> FakeCache::exists(std::string_view key) {
  co_return store.contains(std::string(key));
}

async::Task<void> FakeCache::clear() {
  store.clear();
  co_return;
}

}  // namespace korvel::testing
