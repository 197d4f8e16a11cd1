#include "korvel/foundation/cache/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::foundation::cache {
namespace {

TEST(CacheKeyGenerator, MakesScopedNamespacedVersionedKeys) {
  struct Case {
    CacheScope scope;
    std::string namespace_;
    int version;
    std::vector<std::string> parts;
    std::string key;
  };
  const std::vector<Case> cases = {
      {CacheScope::GLOBAL, "", 1, {"a", "b"}, "g::a:b"},
      {CacheScope::TENANT, "docs", 2, {"t1", "q"}, "t:docs:t1:q:v2"},
      {CacheScope::SESSION, "chat", 1, {"42"}, "s:chat:42"},
      {CacheScope::SESSION, "chat", 1, {}, "s:chat:"},
      {CacheScope::REQUEST, "x", 10, {}, "r:x::v10"},
      {CacheScope::GLOBAL, "n", 0, {"a"}, "g:n:a"},
      {CacheScope::GLOBAL, "n", -3, {"a"}, "g:n:a"},
      {CacheScope::GLOBAL, "n", 1, {"a:b"}, "g:n:a:b"},  // parts are not escaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const CachePolicy policy{.namespace_ = c.namespace_, .scope = c.scope, .version = c.version};
    EXPECT_EQ(CacheKeyGenerator::make_key(policy, c.parts), c.key);
  }
  EXPECT_EQ(CacheKeyGenerator::make_key({.scope = parse<CacheScope>("session")}, {"1"}), "s::1");
  EXPECT_THROW(CacheKeyGenerator::make_key({.scope = static_cast<CacheScope>(9)}, {"1"}), KeyError);
}

TEST(CacheKeyGenerator, HashesAndPrefixesRetrievalNamespaces) {
  EXPECT_EQ(CacheKeyGenerator::make_hash_key(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const std::string namespace_ : {"", "tenant-a", "Tenant-A"}) {
    SCOPED_TRACE(namespace_);
    const std::string prefix = CacheKeyGenerator::retrieval_namespace_prefix(namespace_);
    EXPECT_EQ(prefix.size(), 74u);
    EXPECT_TRUE(prefix.starts_with("kr:query:"));
    EXPECT_TRUE(prefix.ends_with(":"));
    EXPECT_EQ(prefix.substr(9, 64), CacheKeyGenerator::make_hash_key(namespace_));
  }
  EXPECT_NE(CacheKeyGenerator::retrieval_namespace_prefix("tenant-a"),
            CacheKeyGenerator::retrieval_namespace_prefix("Tenant-A"));
}

TEST(CachePolicy, DefaultsAndValueSemantics) {
  const CachePolicy defaults;
  EXPECT_EQ(defaults, (CachePolicy{.ttl = 300.0,
                                   .namespace_ = "",
                                   .scope = CacheScope::GLOBAL,
                                   .max_size = 1000,
                                   .eviction = "lru",
                                   .version = 1,
                                   .compression = false,
                                   .serialization = "json"}));
  CachePolicy changed = defaults;
  changed.version = 2;
  EXPECT_NE(changed, defaults);
  EXPECT_EQ(to_string(CacheScope::TENANT), "tenant");
  EXPECT_EQ(to_string(CacheScope::REQUEST), "request");
}

}  // namespace
}  // namespace korvel::foundation::cache
