#include "korvel/foundation/services.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"

namespace korvel::foundation {
namespace {

TEST(RuntimeServices, DefaultsAreFreshAndIndependent) {
  RuntimeServices first;
  RuntimeServices second;
  EXPECT_EQ(first.resilience->circuit_breaker->state(), resilience::CircuitState::CLOSED);
  EXPECT_EQ(first.resilience->circuit_breaker->failure_threshold(), 5);
  EXPECT_EQ(first.resilience->retry_policy->max_retries(), 3);
  EXPECT_EQ(*first.resilience->timeout, resilience::TimeoutPolicy{});
  EXPECT_FALSE(first.resilience->fallback_executor);
  EXPECT_TRUE(first.health->monitor->checkers().empty());
  auto* cache = dynamic_cast<cache::MemoryCache*>(first.cache->provider.get());
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->max_size(), 1000);
  EXPECT_EQ(cache->default_ttl(), 300.0);

  first.resilience->circuit_breaker->record_failure();
  EXPECT_EQ(second.resilience->circuit_breaker->failure_count(), 0);
  async::run(first.cache->provider->set("k", 1));
  EXPECT_EQ(async::run(second.cache->provider->get("k")), nullptr);
}

TEST(RuntimeServices, GivenServicesAreSharedNotCopied) {
  auto shared = std::make_shared<CacheServices>();
  RuntimeServices first{.cache = shared};
  RuntimeServices second{.cache = shared};
  async::run(first.cache->provider->set("k", 1));
  EXPECT_EQ(*async::run(second.cache->provider->get("k")), 1);

  auto provider = std::make_shared<cache::MemoryCache>(5);
  CacheServices given{.provider = provider};
  EXPECT_EQ(given.provider, provider);
}

}  // namespace
}  // namespace korvel::foundation
