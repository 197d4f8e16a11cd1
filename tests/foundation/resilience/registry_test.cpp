#include "korvel/foundation/resilience/registry.hpp"

#include <gtest/gtest.h>

namespace korvel::foundation::resilience {
namespace {

void fail(CircuitBreaker& breaker, int times) {
  for (int i = 0; i < times; ++i) breaker.record_failure();
}

TEST(CircuitBreakerRegistry, SharesOneBreakerPerConcernAndIgnoresLaterConfigs) {
  CircuitBreakerRegistry registry;
  EXPECT_FALSE(registry.has("retrieval.hybrid"));
  EXPECT_EQ(registry.get_all().size(), 0u);

  auto first = registry.get("retrieval.hybrid");
  auto again = registry.get("retrieval.hybrid", CircuitBreakerConfig{.failure_threshold = 1});
  EXPECT_EQ(first, again);
  fail(*again, 4);
  EXPECT_EQ(first->failure_count(), 4);
  EXPECT_EQ(first->state(), CircuitState::CLOSED);  // still the default threshold of 5

  auto strict = registry.get("search", CircuitBreakerConfig{.failure_threshold = 1});
  fail(*strict, 1);
  EXPECT_EQ(strict->state(), CircuitState::OPEN);
  EXPECT_EQ(registry.get_all().keys(), (std::vector<std::string>{"retrieval.hybrid", "search"}));
}

TEST(CircuitBreakerRegistry, ResetForgetsWithoutTouchingHeldBreakers) {
  CircuitBreakerRegistry registry;
  auto old = registry.get("a", CircuitBreakerConfig{.failure_threshold = 1});
  registry.get("b");
  fail(*old, 1);

  auto snapshot = registry.get_all();
  snapshot.erase("b");
  EXPECT_TRUE(registry.has("b"));

  registry.reset("missing");
  EXPECT_EQ(registry.get_all().size(), 2u);

  registry.reset("a");
  EXPECT_FALSE(registry.has("a"));
  auto fresh = registry.get("a");
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->state(), CircuitState::CLOSED);
  EXPECT_EQ(old->state(), CircuitState::OPEN);

  registry.reset();
  EXPECT_FALSE(registry.has("a"));
  EXPECT_FALSE(registry.has("b"));
}

}  // namespace
}  // namespace korvel::foundation::resilience
