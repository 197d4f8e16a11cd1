#include "korvel/foundation/cache/memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "support/manual_clock.hpp"

namespace korvel::foundation::cache {
namespace {

using async::run;

// The keys a cache holds, each probed with `entry` (which changes nothing).
std::vector<std::string> held(const MemoryCache& cache, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) {
    if (cache.entry(key)) out.push_back(key);
  }
  return out;
}

TEST(MemoryCache, EvictsTheLeastRecentlyUsedEntry) {
  struct Case {
    std::string name;
    long long max_size;
    std::vector<std::string> script;  // "set:k", "get:k", "exists:k"
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a hit refreshes recency", 2, {"set:a", "set:b", "get:a", "set:c"}, {"a", "c"}},
      {"exists does not refresh", 2, {"set:a", "set:b", "exists:a", "set:c"}, {"b", "c"}},
      {"overwriting evicts nothing", 2, {"set:a", "set:b", "set:a"}, {"a", "b"}},
      {"a bound of zero keeps one entry", 0, {"set:a", "set:b"}, {"b"}},
      {"a negative bound keeps one entry", -1, {"set:a", "set:b", "set:c"}, {"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCache cache(c.max_size);
    for (const auto& step : c.script) {
      const auto colon = step.find(':');
      const std::string op = step.substr(0, colon), key = step.substr(colon + 1);
      if (op == "set") run(cache.set(key, key));
      if (op == "get") run(cache.get(key));
      if (op == "exists") run(cache.exists(key));
    }
    EXPECT_EQ(held(cache, {"a", "b", "c"}), c.kept);
    EXPECT_EQ(cache.size(), static_cast<long long>(c.kept.size()));
  }
}

TEST(MemoryCache, LoweringTheBoundShrinksNothingHeld) {
  MemoryCache cache(3);
  for (const char* key : {"a", "b", "c"}) run(cache.set(key, 1));
  cache.set_max_size(1);
  EXPECT_EQ(cache.size(), 3);
  run(cache.set("d", 1));
  EXPECT_EQ(held(cache, {"a", "b", "c", "d"}), (std::vector<std::string>{"b", "c", "d"}));
}

TEST(MemoryCache, ExpiresStrictlyAfterTheTimeToLive) {
  test_support::ManualMonotonicClock clock;
  MemoryCache cache(10, /*default_ttl=*/300.0);
  run(cache.set("default", 1));
  run(cache.set("zero", 2, 0.0));
  run(cache.set("own", 3, 10.0));
  run(cache.set("negative", 4, -1.0));
  EXPECT_EQ(cache.entry("zero")->ttl, 300.0);
  EXPECT_EQ(cache.entry("negative")->ttl, -1.0);
  EXPECT_FALSE(run(cache.exists("negative")));

  clock.advance_ms(10000.0);  // age exactly 10 s
  EXPECT_EQ(*run(cache.get("own")), 3);
  clock.advance_ms(1.0);
  EXPECT_TRUE(run(cache.exists("default")));
  EXPECT_FALSE(run(cache.exists("own")));
  EXPECT_EQ(cache.size(), 4);  // expired entries stay until met
  EXPECT_EQ(run(cache.get("own")), nullptr);
  EXPECT_EQ(cache.size(), 3);
  EXPECT_TRUE(run(cache.delete_("negative")));  // expired, still held

  clock.advance_ms(290000.0 - 1.0);  // age exactly 300 s
  EXPECT_TRUE(run(cache.exists("default")));
  clock.advance_ms(1.0);
  EXPECT_FALSE(run(cache.exists("zero")));
}

TEST(MemoryCache, AnAgeEqualToAFractionalTimeToLiveIsStillLive) {
  struct Case {
    double stored_at_ms;
    double ttl;  // seconds
    double ttl_ms;
  };
  for (const Case c :
       {Case{1000.0, 0.1, 100.0}, Case{1234.5, 0.7, 700.0}, Case{86400000.0, 2.675, 2675.0}}) {
    SCOPED_TRACE(std::to_string(c.stored_at_ms) + " ms + " + std::to_string(c.ttl) + " s");
    test_support::ManualMonotonicClock clock(c.stored_at_ms);
    MemoryCache cache;
    run(cache.set("k", 1, c.ttl));
    clock.advance_ms(c.ttl_ms);
    EXPECT_TRUE(run(cache.exists("k")));
    EXPECT_EQ(*run(cache.get("k")), 1);
    clock.advance_ms(1.0);
    EXPECT_FALSE(run(cache.exists("k")));
  }
}

TEST(MemoryCache, OverwriteRestartsAgeTimeToLiveAndAccessCount) {
  test_support::ManualMonotonicClock clock;
  MemoryCache cache;
  run(cache.set("k", "v", 5.0));
  run(cache.get("k"));
  run(cache.get("k"));
  run(cache.exists("k"));
  run(cache.get("missing"));
  EXPECT_EQ(cache.entry("k")->access_count, 2);
  clock.advance_ms(4000.0);
  run(cache.set("k", "w"));
  EXPECT_EQ(
      *cache.entry("k"),
      (CacheEntry{.value = std::make_shared<const Value>("w"), .created_at = 5.0, .ttl = 300.0}));
}

TEST(MemoryCache, HandsOutTheStoredValueItself) {
  MemoryCache cache;
  run(cache.set("k", Value{{"answer", "text"}}));
  const CachedValue first = run(cache.get("k"));
  EXPECT_EQ(*first, (Value{{"answer", "text"}}));
  EXPECT_EQ(run(cache.get("k")), first);  // the same object, not a copy
}

TEST(MemoryCache, StoredNullReadsLikeAMissButExists) {
  MemoryCache cache;
  run(cache.set("k", nullptr));
  EXPECT_EQ(run(cache.get("k")), nullptr);
  EXPECT_TRUE(run(cache.exists("k")));
  EXPECT_FALSE(run(cache.delete_("absent")));
}

TEST(MemoryCache, DeletesByPrefixIncludingExpiredEntries) {
  test_support::ManualMonotonicClock clock;
  MemoryCache cache;
  run(cache.set("kr:t1:a", 1, 1.0));
  run(cache.set("kr:t1:b", 2));
  run(cache.set("kr:t2:a", 3));
  clock.advance_ms(5000.0);
  EXPECT_EQ(run(cache.delete_prefix("kr:t1:")), 2);
  EXPECT_EQ(run(cache.delete_prefix("nothing")), 0);
  EXPECT_EQ(held(cache, {"kr:t1:a", "kr:t1:b", "kr:t2:a"}), std::vector<std::string>{"kr:t2:a"});
  run(cache.set("x", 1));
  EXPECT_EQ(run(cache.delete_prefix("")), 2);
  EXPECT_EQ(cache.size(), 0);
  run(cache.set("y", 1));
  run(cache.clear());
  EXPECT_EQ(cache.size(), 0);
}

// A provider that does not implement prefix deletion.
class PlainProvider : public CacheProvider {
 public:
  async::Task<CachedValue> get(std::string_view) override { co_return nullptr; }
  async::Task<void> set(std::string, Value, std::optional<double>) override { co_return; }
  async::Task<bool> delete_(std::string_view) override { co_return false; }
  async::Task<bool> exists(std::string_view) override { co_return false; }
  async::Task<void> clear() override { co_return; }
};

TEST(CacheProvider, DefaultDeletePrefixRefusesNamingTheProvider) {
  PlainProvider provider;
  try {
    run(provider.delete_prefix("kr:"));
    ADD_FAILURE() << "no error";
  } catch (const NotImplementedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "PlainProvider cannot delete by prefix; scoped cache invalidation needs it. "
              "Implement delete_prefix, or use a provider that supports it.");
  }
}

}  // namespace
}  // namespace korvel::foundation::cache
