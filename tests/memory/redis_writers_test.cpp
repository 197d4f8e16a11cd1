// Two Redis backends (two connections, as two processes would hold) under one prefix, writing and
// reading at once through every operation from fixed seeds; see writers_on_one_store.hpp for
// what each quiet point checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/memory/backend/redis/redis.hpp"
#include "memory/support/writers_on_one_store.hpp"
#include "support/redis_server.hpp"

namespace korvel::memory::backend {
namespace {

TEST(RedisWriters, TwoBackendsUnderOnePrefixLoseMixAndMisplaceNothing) {
  for (const unsigned seed : {20261u, 771u}) {
    SCOPED_TRACE(seed);
    const std::string prefix = "writers" + std::to_string(seed) + ":";
    const std::string url = korvel::test_support::shared_redis_server().url();
    const auto faults = test_writers::run_writers_on_one_store(
        [&] { return std::make_unique<RedisBackend>(url, RedisBackendOptions{.prefix = prefix}); },
        {.seed = seed});
    EXPECT_EQ(faults, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvel::memory::backend
