#include <gtest/gtest.h>

#include <memory>

#include "korvel/async/run.hpp"
#include "korvel/foundation/cache/keys.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/testing/fakes.hpp"

namespace korvel::runtime::knowledge {
namespace {

using namespace std::string_literals;
using foundation::cache::CacheKeyGenerator;
using Sources = std::optional<std::vector<std::string>>;

TEST(KnowledgeCacheKeys, FormsAndLengths) {
  const std::string prefix = KnowledgeCacheKeys::query_namespace_prefix();
  EXPECT_EQ(prefix, "kr:query:" + CacheKeyGenerator::make_hash_key("__default__") + ":");
  EXPECT_EQ(prefix.size(), 74u);
  const std::string key =
      KnowledgeCacheKeys::query_result("what is x", Sources{{"b", "a"}}, "hybrid");
  EXPECT_EQ(key.size(), 138u);
  EXPECT_EQ(key, prefix + CacheKeyGenerator::make_hash_key("what is x:['a', 'b']:hybrid"));
  EXPECT_EQ(KnowledgeCacheKeys::query_result("q", std::nullopt, std::nullopt),
            prefix + CacheKeyGenerator::make_hash_key("q:[]:None"));
  EXPECT_EQ(KnowledgeCacheKeys::query_result("q", std::nullopt, "s"),
            KnowledgeCacheKeys::query_result("q", Sources{{}}, "s"));
  EXPECT_NE(KnowledgeCacheKeys::query_result("q", Sources{{"a", "a"}}, "s"),
            KnowledgeCacheKeys::query_result("q", Sources{{"a"}}, "s"));
  const std::string acme = KnowledgeCacheKeys::query_result("q", std::nullopt, "s", "acme");
  EXPECT_TRUE(acme.starts_with(KnowledgeCacheKeys::query_namespace_prefix("acme")));
  EXPECT_EQ(acme.substr(74), CacheKeyGenerator::make_hash_key("acme\0q:[]:s"s));
  EXPECT_FALSE(acme.starts_with(prefix));

  const std::string embed = KnowledgeCacheKeys::embedding("tea", "m1");
  EXPECT_EQ(embed, "kr:embed:" + CacheKeyGenerator::make_hash_key("m1\0tea"s));
  EXPECT_EQ(embed.size(), 73u);
  EXPECT_NE(embed, KnowledgeCacheKeys::embedding("tea", "m2"));
  EXPECT_EQ(KnowledgeCacheKeys::embedding("tea", "__default__"),
            "kr:embed:" + CacheKeyGenerator::make_hash_key("tea"));

  EXPECT_EQ(KnowledgeCacheKeys::source_metadata("s1"), "kr:source:s1");
  EXPECT_EQ(KnowledgeCacheKeys::source_metadata("s1", "acme"), "kr:source:acme\0s1"s);
  EXPECT_EQ(KnowledgeCacheKeys::chunk_content("c1", "acme"), "kr:chunk:acme\0c1"s);

  // A NUL inside a listed source is written as an escape; elsewhere it is refused.
  EXPECT_NO_THROW(KnowledgeCacheKeys::query_result("q", Sources{{"a\0b"s}}, "s"));
  EXPECT_THROW(KnowledgeCacheKeys::query_result("q\0"s, std::nullopt, "s"), ValueError);
  EXPECT_THROW(KnowledgeCacheKeys::chunk_content("c\0"s), ValueError);
  EXPECT_THROW(KnowledgeCacheKeys::source_metadata("s", "__default__"), ValueError);
}

TEST(KnowledgeCacheInvalidator, DropsTheKeyAndTheTenantsQueries) {
  auto cache = std::make_shared<foundation::cache::MemoryCache>();
  const auto fill = [&] {
    for (const char* tenant : {"acme", "beta"}) {
      async::run(cache->set(KnowledgeCacheKeys::query_result("q", std::nullopt, "s", tenant), 1));
      async::run(cache->set(KnowledgeCacheKeys::source_metadata("s1", tenant), 1));
      async::run(cache->set(KnowledgeCacheKeys::chunk_content("c1", tenant), 1));
    }
    async::run(cache->set(KnowledgeCacheKeys::query_result("q", std::nullopt, "s"), 1));
    async::run(cache->set(KnowledgeCacheKeys::embedding("q", "m"), 1));
  };
  KnowledgeCacheInvalidator invalidator(cache);
  struct Case {
    std::function<async::Task<void>()> change;
    bool source_left, chunk_left;
  };
  const std::vector<Case> cases = {
      {[&] { return invalidator.on_ingest("s1", "acme"); }, false, true},
      {[&] { return invalidator.on_reindex("s1", "acme"); }, false, true},
      {[&] { return invalidator.on_update("c1", "acme"); }, true, false},
      {[&] { return invalidator.on_delete("c1", "acme"); }, true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    async::run(cache->clear());
    fill();
    async::run(cases[i].change());
    const auto held = [&](const std::string& key) { return async::run(cache->exists(key)); };
    EXPECT_FALSE(held(KnowledgeCacheKeys::query_result("q", std::nullopt, "s", "acme")));
    EXPECT_EQ(held(KnowledgeCacheKeys::source_metadata("s1", "acme")), cases[i].source_left);
    EXPECT_EQ(held(KnowledgeCacheKeys::chunk_content("c1", "acme")), cases[i].chunk_left);
    EXPECT_TRUE(held(KnowledgeCacheKeys::query_result("q", std::nullopt, "s", "beta")));
    EXPECT_TRUE(held(KnowledgeCacheKeys::source_metadata("s1", "beta")));
    EXPECT_TRUE(held(KnowledgeCacheKeys::query_result("q", std::nullopt, "s")));
    EXPECT_TRUE(held(KnowledgeCacheKeys::embedding("q", "m")));
  }
}

TEST(KnowledgeCacheInvalidator, RefusesAProviderWithoutPrefixDeletion) {
  // Accepting it would delete the one key, then fail, leaving the tenant's queries cached.
  EXPECT_THROW(KnowledgeCacheInvalidator(std::make_shared<testing::FakeCache>()), TypeError);
  EXPECT_THROW(KnowledgeCacheInvalidator(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
