#include "korvel/infrastructure/web/cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::web {
namespace {

// The addresses that `get` still finds, in the order asked.
async::Task<std::vector<std::string>> present(WebCache* cache, std::vector<std::string> urls) {
  std::vector<std::string> found;
  for (auto& url : urls) {
    if (co_await cache->get(url)) found.push_back(url);
  }
  co_return found;
}

async::Task<void> store(WebCache* cache, std::vector<std::string> urls) {
  for (auto& url : urls) co_await cache->set(url, Value{{"url", url}});
}

async::Task<void> expiry() {
  WebCache cache({.ttl_seconds = 300});
  const Value page{{"text", "hello"}};
  co_await cache.set("a", page);
  const auto first = co_await cache.get("a");
  const auto second = co_await cache.get("a");
  EXPECT_EQ(*first, page);
  EXPECT_EQ(first.get(), second.get()) << "a hit hands back the stored map itself";
  co_await async::sleep(299'900);
  EXPECT_TRUE(co_await cache.get("a"));
  co_await async::sleep(100);
  EXPECT_FALSE(co_await cache.get("a"));
  EXPECT_EQ(cache.size(), 0u) << "the expired entry is removed by the lookup";

  WebCache no_ttl({.ttl_seconds = 0});
  co_await no_ttl.set("a", page);
  EXPECT_FALSE(co_await no_ttl.get("a"));
  EXPECT_EQ(no_ttl.size(), 0u);
}

TEST(WebCache, ServesAnEntryForJustUnderItsTimeToLive) {
  async::run(expiry(), {.virtual_time = true});
}

async::Task<void> eviction() {
  struct Case {
    std::vector<std::string> stores;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, {"B", "C"}},
      {{"A", "B", "B"}, {"B"}},       // a full cache evicts even when the address is present
      {{"A", "B", "A"}, {"A", "B"}},  // the oldest may be the address being stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stores));
    WebCache cache({.max_size = 2});
    for (const auto& url : c.stores) {
      co_await store(&cache, {url});
      co_await async::sleep(1);
    }
    EXPECT_EQ(co_await present(&cache, {"A", "B", "C"}), c.left);
  }
  // Equal time stamps: the first inserted goes first. Expired entries, never looked up, are the
  // oldest and go first.
  WebCache same_time({.ttl_seconds = 10, .max_size = 2});
  co_await store(&same_time, {"A", "B", "C"});
  EXPECT_EQ(co_await present(&same_time, {"A", "B", "C"}), (std::vector<std::string>{"B", "C"}));
  co_await same_time.invalidate("never stored");
  co_await same_time.invalidate("B");
  EXPECT_EQ(co_await present(&same_time, {"B", "C"}), (std::vector<std::string>{"C"}));
  WebCache stale({.ttl_seconds = 10, .max_size = 3});
  co_await store(&stale, {"old"});
  co_await async::sleep(20'000);
  co_await store(&stale, {"x", "y", "z"});
  EXPECT_EQ(co_await present(&stale, {"old", "x", "y", "z"}),
            (std::vector<std::string>{"x", "y", "z"}));

  WebCache empty({.max_size = 0});
  EXPECT_THROW(co_await empty.set("a", Value::object()), ValueError);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(WebCache, EvictsTheEntryStoredLongestAgo) { async::run(eviction(), {.virtual_time = true}); }

}  // namespace
}  // namespace korvel::infrastructure::web
