#include "korvel/interfaces/infrastructure/cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"

namespace korvel::interfaces::infrastructure {
namespace {

using host::Value;

// The contract in its smallest form: entries in a map, each call suspending once as a remote
// cache would.
class MapCache : public Cache {
 public:
  async::Task<Value> get(std::string key) override {
    co_await async::yield_now();
    const auto found = entries_.find(key);
    co_return found == entries_.end() ? Value() : found->second;
  }
  async::Task<void> set(std::string key, Value value, std::optional<std::int64_t>) override {
    co_await async::yield_now();
    entries_.insert_or_assign(std::move(key), std::move(value));
  }
  async::Task<bool> delete_(std::string key) override {
    co_await async::yield_now();
    co_return entries_.erase(key) > 0;
  }
  async::Task<bool> exists(std::string key) override {
    co_await async::yield_now();
    co_return entries_.contains(key);
  }

 private:
  std::map<std::string, Value> entries_;
};

// The header's usage: a braced map built inside the awaited expression.
async::Task<Value> store_and_read(Cache& cache) {
  co_await cache.set("session:1", Value{{"user", "ann"}});
  co_return co_await cache.get("session:1");
}

TEST(CacheContract, BracedValueBuiltInsideAnAwaitIsStoredAsBuilt) {
  MapCache cache;
  EXPECT_EQ(async::run(store_and_read(cache)), (Value{{"user", "ann"}}));
}

}  // namespace
}  // namespace korvel::interfaces::infrastructure
