#include "korvel/capabilities/strategy.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/capabilities/errors.hpp"

namespace korvel::capabilities {
namespace {

EntryPtr entry(std::string name, std::int64_t priority = 50, double health = 1.0, double cost = 0.0,
               double latency = 0.0, HealthState state = HealthState::HEALTHY) {
  auto e = std::make_shared<ImplementationEntry>(ImplementationEntry{.name = std::move(name),
                                                                     .priority = priority,
                                                                     .cost_per_token = cost,
                                                                     .avg_latency_ms = latency});
  e->health.status = state;
  e->health.health_score = health;
  return e;
}

std::string chosen(ResolutionStrategy& strategy, const ImplementationList& list) {
  return async::run(strategy.select(list, {}))->name;
}

TEST(ResolutionStrategies, PickTheBestKeyAndTheEarliestOfTies) {
  PriorityStrategy priority;
  CostStrategy cost;
  LatencyStrategy latency;
  HealthStrategy health;
  CompositeStrategy composite;
  struct Case {
    ResolutionStrategy& strategy;
    ImplementationList list;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {priority, {entry("p150", 150), entry("p0", 0), entry("m5", -5)}, "m5"},
      {priority, {entry("first"), entry("second")}, "first"},
      {cost, {entry("paid", 50, 1, 0.0001), entry("free", 50, 1, 0.0), entry("free2")}, "free"},
      {latency, {entry("slow", 50, 1, 0, 300), entry("fast", 50, 1, 0, 20)}, "fast"},
      // A HEALTHY entry wins over DEGRADED ones whatever the scores.
      {health,
       {entry("deg", 50, 1.0, 0, 0, HealthState::DEGRADED), entry("ok", 50, 0.0),
        entry("ok2", 50, 0.0)},
       "ok"},
      {health,
       {entry("unk", 50, 1.0, 0, 0, HealthState::UNKNOWN),
        entry("d1", 50, 0.6, 0, 0, HealthState::DEGRADED),
        entry("d2", 50, 0.8, 0, 0, HealthState::DEGRADED)},
       "d2"},
      // Only the health strategy reads the status.
      {composite,
       {entry("healthy", 90), entry("degraded", 10, 1.0, 0, 0, HealthState::DEGRADED)},
       "degraded"},
      {composite, {entry("tie"), entry("tie2")}, "tie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.strategy.name()) + " " + c.expected);
    const ImplementationList before = c.list;
    EXPECT_EQ(chosen(c.strategy, c.list), c.expected);
    EXPECT_EQ(c.list, before);
  }
}

TEST(CompositeStrategy, ScoresWithTheDefaultWeights) {
  CompositeStrategy composite;
  struct Case {
    std::int64_t priority;
    double health, cost, latency, score;
  };
  for (const Case& c : {Case{50, 1.0, 0.0, 0.0, 0.85}, Case{10, 0.5, 0.0005, 250, 0.67},
                        Case{150, 1.0, 0.002, 2000, 0.15}, Case{0, 1.0, 0.0, 0.0, 1.0},
                        Case{100, 0.0, 0.001, 1000, 0.0}, Case{-50, 1.0, 0.0, 0.0, 1.15}}) {
    SCOPED_TRACE(c.priority);
    EXPECT_NEAR(composite.calculate_score(*entry("e", c.priority, c.health, c.cost, c.latency)),
                c.score, 1e-12);
  }
}

TEST(ResolutionStrategies, FailWhenNothingQualifies) {
  HealthStrategy health;
  try {
    async::run(health.select({entry("u", 50, 1, 0, 0, HealthState::UNKNOWN),
                              entry("x", 50, 1, 0, 0, HealthState::UNHEALTHY)},
                             {}));
    FAIL();
  } catch (const NoImplementationError& e) {
    EXPECT_EQ(e.capability_name, "unknown");
    EXPECT_EQ(e.attempted, (std::vector<std::string>{"u", "x"}));
  }
  EXPECT_THROW(async::run(health.select({}, {})), NoImplementationError);
  PriorityStrategy priority;
  CompositeStrategy composite;
  EXPECT_THROW(async::run(priority.select({}, {})), IndexError);
  EXPECT_THROW(async::run(composite.select({}, {})), IndexError);

  CompositeStrategy partial({{"priority", 1.0}});
  try {
    async::run(partial.select({entry("a")}, {}));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(std::string(e.what()), "'health'");
  }
}

}  // namespace
}  // namespace korvel::capabilities
