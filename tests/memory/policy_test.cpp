#include "korvel/memory/policy.hpp"

#include <gtest/gtest.h>

namespace korvel::memory {
namespace {

TEST(MemoryPolicy, TypesTenantsAndTopK) {
  const MemoryPolicy open = MemoryPolicy::default_();
  EXPECT_TRUE(open.is_type_allowed(MemoryType::SYSTEM));
  EXPECT_TRUE(open.is_tenant_allowed(""));
  EXPECT_EQ(open.get_top_k(10), 10);

  const MemoryPolicy both{.allowed_types = {MemoryType::FACT},
                          .excluded_types = {MemoryType::FACT}};
  EXPECT_FALSE(both.is_type_allowed(MemoryType::FACT));
  EXPECT_FALSE(both.is_type_allowed(MemoryType::EVENT));
  const MemoryPolicy excluded{.excluded_types = {MemoryType::FACT}};
  EXPECT_TRUE(excluded.is_type_allowed(MemoryType::EVENT));

  const MemoryPolicy none{.allowed_tenants = std::vector<std::string>{}};
  EXPECT_FALSE(none.is_tenant_allowed("acme"));
  const MemoryPolicy acme = MemoryPolicy::for_tenant("acme");
  EXPECT_EQ(acme.tenant, "acme");
  EXPECT_FALSE(acme.user);
  EXPECT_TRUE(acme.is_tenant_allowed("acme"));
  EXPECT_FALSE(acme.is_tenant_allowed("other"));

  for (auto [cap, expected] :
       {std::pair{std::optional<std::int64_t>{}, 10}, {5, 5}, {20, 10}, {0, 0}}) {
    SCOPED_TRACE(cap.value_or(-1));
    EXPECT_EQ((MemoryPolicy{.top_k = cap}.get_top_k(10)), expected);
  }
}

TEST(MemoryPolicy, MergeTakesWhatTheOtherSets) {
  const MemoryPolicy mine{.top_k = 5,
                          .tenant = "acme",
                          .exclude_pii = true,
                          .custom_filters = {{"a", 1}, {"b", 2}},
                          .user = "u1"};
  MemoryPolicy merged = mine.merge({.top_k = 0, .tenant = "", .exclude_pii = false});
  EXPECT_EQ(merged.top_k, 5);
  EXPECT_TRUE(merged.exclude_pii);
  EXPECT_EQ(merged.tenant, "acme");
  EXPECT_EQ(merged.user, "u1");
  EXPECT_EQ(mine.merge({.top_k = 3}).top_k, 3);

  merged = mine.merge({.custom_filters = {{"b", 3}}, .user = ""});
  EXPECT_EQ(merged.custom_filters, (Value{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(mine.custom_filters, (Value{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(merged.user, "");  // a present user wins, even empty

  // An absent list stays absent beside an empty one, and an empty one stays empty.
  EXPECT_FALSE(
      MemoryPolicy{}.merge({.allowed_tenants = std::vector<std::string>{}}).allowed_tenants);
  const MemoryPolicy closed{.allowed_tenants = std::vector<std::string>{}};
  EXPECT_EQ(closed.merge({}).allowed_tenants, std::vector<std::string>{});
  EXPECT_EQ(closed.merge({.allowed_tenants = std::vector<std::string>{"x"}}).allowed_tenants,
            std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace korvel::memory
