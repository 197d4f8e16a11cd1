#include "korvel/organization/routing/in_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "korvel/async/sleep.hpp"
#include "korvel/organization/routing/strategies/capability_match.hpp"
#include "korvel/organization/routing/strategies/composite.hpp"
#include "korvel/organization/routing/strategies/cost.hpp"
#include "korvel/organization/routing/strategies/health.hpp"
#include "korvel/organization/routing/strategies/latency.hpp"
#include "korvel/organization/routing/strategies/priority.hpp"
#include "organization/support.hpp"

namespace korvel::organization::routing {
namespace {

using test::agent;
using test::drive;
using test::ids;
using types::AgentDescriptor;
using types::RoutingRequest;
using types::RoutingStrategy;

RoutingRequest named(std::string strategy, std::string capability = "") {
  return RoutingRequest{.request_id = "r",
                        .capability = std::move(capability),
                        .metadata = Value{{"strategy", std::move(strategy)}}};
}

TEST(RoutingScores, SimpleStrategies) {
  using namespace strategies;
  struct Case {
    std::shared_ptr<ScoreStrategy> strategy;
    AgentDescriptor agent;
    RoutingRequest request;
    double score;
  };
  const RoutingRequest search{.capability = "search"};
  const std::vector<Case> cases = {
      {std::make_shared<CapabilityMatchStrategy>(), {.capabilities = {""}}, {}, 0.0},
      {std::make_shared<CapabilityMatchStrategy>(), {.capabilities = {"Search"}}, search, 0.0},
      {std::make_shared<CapabilityMatchStrategy>(), {.capabilities = {"search"}}, search, 1.0},
      {std::make_shared<HealthStrategy>(), {.health_score = 1.7}, {}, 1.7},
      {std::make_shared<LatencyStrategy>(), {.avg_latency_ms = 1500}, {}, 0.0},
      {std::make_shared<LatencyStrategy>(), {.avg_latency_ms = 250}, {}, 0.75},
      {std::make_shared<LatencyStrategy>(), {.avg_latency_ms = -500}, {}, 1.5},
      {std::make_shared<CostStrategy>(), {.cost_per_request = 3.0}, {}, 0.0},
      {std::make_shared<CostStrategy>(), {.cost_per_request = -0.5}, {}, 1.5},
      {std::make_shared<PriorityStrategy>(), {.priority = 0}, {}, 1.0},
      {std::make_shared<PriorityStrategy>(), {.priority = -3}, {}, 1.0},
      {std::make_shared<PriorityStrategy>(), {.priority = 3}, {}, 1.0 / 3.0},
      {std::make_shared<CompositeRoutingStrategy>(), {}, {}, 0.0},
      {std::make_shared<CompositeRoutingStrategy>(std::vector<std::shared_ptr<ScoreStrategy>>{
           std::make_shared<HealthStrategy>(), std::make_shared<PriorityStrategy>()}),
       {.health_score = 0.9, .priority = 2},
       {},
       0.7},
      {std::make_shared<CompositeRoutingStrategy>(std::vector<std::shared_ptr<ScoreStrategy>>{
           nullptr, std::make_shared<HealthStrategy>()}),
       {.health_score = 0.4},
       {},
       0.4},
      {default_strategies().at("composite"), {}, {}, 0.775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy->name());
    EXPECT_DOUBLE_EQ(drive(c.strategy->score(c.agent, c.request)), c.score);
  }
}

// A score that suspends, so routing takes the awaited path.
class Suspending : public ScoreStrategy {
 public:
  std::string name() const override { return "latency"; }
  async::Task<double> score(const AgentDescriptor& agent, const RoutingRequest&) override {
    co_await async::yield_now();
    co_return static_cast<double>(agent.agent_id.size());
  }
};

TEST(CapabilityRouter, FiltersCandidates) {
  InMemoryCapabilityRouter router;
  EXPECT_EQ(drive(router.route(named("cost"))).selected_agent, nullptr);
  router.set_agents({agent({.agent_id = "off", .capabilities = {"draft"}, .available = false}),
                     agent({.agent_id = "legal", .domain = "legal", .capabilities = {"draft"}}),
                     agent({.agent_id = "Legal", .domain = "Legal", .capabilities = {"draft"}}),
                     agent({.agent_id = "other", .capabilities = {"review"}})});
  struct Case {
    RoutingRequest request;
    std::vector<std::string> ranked;
  };
  const std::vector<Case> cases = {
      {{.capability = ""}, {"Legal", "legal", "other"}},
      {{.capability = "draft", .domain = ""}, {"Legal", "legal"}},
      {{.capability = "draft", .domain = "legal"}, {"legal"}},
      {{.capability = "draft", .exclude_agent_ids = {"Legal"}}, {"legal"}},
      {{.capability = "missing"}, {}},
  };
  for (const auto& c : cases) {
    auto result = drive(router.route(c.request));
    std::vector<std::string> ranked;
    if (result.selected_agent) ranked.push_back(result.selected_agent->agent_id);
    for (const auto& id : ids(result.alternatives)) ranked.push_back(id);
    EXPECT_EQ(ranked, c.ranked);
  }
  auto matched = drive(router.match("draft", router.agents()));
  EXPECT_EQ(ids(matched), (std::vector<std::string>{"off", "legal", "Legal"}));
}

TEST(CapabilityRouter, DefaultOrderAndNamedStrategies) {
  InMemoryCapabilityRouter router;
  router.set_agents({agent({.agent_id = "b", .health_score = 0.9, .priority = 5}),
                     agent({.agent_id = "c", .health_score = 0.9, .priority = 3})});
  auto by_default = drive(router.route({.request_id = "r"}));
  EXPECT_EQ(by_default.request_id, "r");
  EXPECT_EQ(by_default.selected_agent->agent_id, "c");
  EXPECT_EQ(by_default.strategy, RoutingStrategy::CAPABILITY_MATCH);
  EXPECT_DOUBLE_EQ(by_default.routing_score, 0.9);
  auto by_health = drive(router.route(named("health")));
  EXPECT_EQ(by_health.selected_agent->agent_id, "b");
  EXPECT_EQ(by_health.strategy, RoutingStrategy::HEALTH);
  for (const std::string name : {"", "HEALTH", "unknown"}) {
    SCOPED_TRACE(name);
    auto result = drive(router.route(named(name)));
    EXPECT_EQ(result.selected_agent->agent_id, "c");
    EXPECT_EQ(result.strategy, RoutingStrategy::CAPABILITY_MATCH);
  }

  router.set_agents({agent({.agent_id = "A", .capabilities = {"x"}, .cost_per_request = 0.5}),
                     agent({.agent_id = "B", .capabilities = {"x"}, .cost_per_request = 0.2})});
  auto by_cost = drive(router.route(named("cost", "x")));
  EXPECT_EQ(by_cost.selected_agent->agent_id, "B");
  EXPECT_DOUBLE_EQ(by_cost.routing_score, 0.8);
  EXPECT_EQ(ids(by_cost.alternatives), (std::vector<std::string>{"A"}));
  EXPECT_EQ(by_cost.strategy, RoutingStrategy::COST);
  auto matching = drive(router.route(named("capability_match", "x")));
  EXPECT_EQ(matching.selected_agent->agent_id, "A");
  EXPECT_DOUBLE_EQ(matching.routing_score, 1.0);
  EXPECT_DOUBLE_EQ(drive(router.route(named("capability_match"))).routing_score, 0.0);
}

TEST(CapabilityRouter, FourAlternativesAtMost) {
  interfaces::DescriptorList seven;
  for (char id = 'a'; id < 'h'; ++id) seven.push_back(agent({.agent_id = std::string(1, id)}));
  InMemoryCapabilityRouter router(seven);
  auto result = drive(router.route(named("composite")));
  EXPECT_EQ(result.selected_agent->agent_id, "a");
  EXPECT_DOUBLE_EQ(result.routing_score, 0.775);
  EXPECT_EQ(ids(result.alternatives), (std::vector<std::string>{"b", "c", "d", "e"}));
  router.set_agents({seven[0]});
  EXPECT_TRUE(drive(router.route(named("composite"))).alternatives.empty());
}

// The default order keeps only the best five while it walks the list: they must be the first
// five of a stable sort of every candidate, equal keys (the same id listed twice) in listing
// order, whatever the listing order is.
TEST(CapabilityRouter, DefaultOrderRanksAsAStableSort) {
  interfaces::DescriptorList listed;
  for (int i = 0; i < 24; ++i) {
    listed.push_back(agent({.agent_id = "a" + std::to_string(i % 6),
                            .capabilities = {i % 7 == 0 ? "review" : "draft"},
                            .health_score = 0.5 + (i % 3) / 10.0,
                            .priority = (i * 7) % 4}));
  }
  for (int turn = 0; turn < 6; ++turn) {
    SCOPED_TRACE(turn);
    std::rotate(listed.begin(), listed.begin() + 5, listed.end());
    if (turn % 2 == 1) std::reverse(listed.begin(), listed.end());
    interfaces::DescriptorList expected;
    for (const auto& a : listed) {
      if (a->capabilities.front() == "draft") expected.push_back(a);
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      if (a->health_score != b->health_score) return a->health_score > b->health_score;
      if (a->priority != b->priority) return a->priority < b->priority;
      return a->agent_id < b->agent_id;
    });
    expected.resize(5);
    InMemoryCapabilityRouter router(listed);
    auto result = drive(router.route({.capability = "draft"}));
    interfaces::DescriptorList ranked = {result.selected_agent};
    ranked.insert(ranked.end(), result.alternatives.begin(), result.alternatives.end());
    EXPECT_EQ(ranked, expected);  // the same descriptors, not only the same ids
  }
}

TEST(CapabilityRouter, OwnStrategiesReplaceTheDefaults) {
  ScoreStrategies own;
  own.insert_or_assign("latency", std::make_shared<Suspending>());
  own.insert_or_assign("fastest", std::make_shared<Suspending>());
  InMemoryCapabilityRouter router({agent({.agent_id = "aa"}), agent({.agent_id = "bbb"})}, own);
  auto result = drive(router.route(named("latency")));
  EXPECT_EQ(result.selected_agent->agent_id, "bbb");
  EXPECT_DOUBLE_EQ(result.routing_score, 3.0);
  EXPECT_EQ(drive(router.route(named("cost"))).strategy, RoutingStrategy::CAPABILITY_MATCH);
  EXPECT_THROW(drive(router.route(named("fastest"))), ValueError);

  InMemoryCapabilityRouter with_empty_map({agent({.agent_id = "a"})}, ScoreStrategies{});
  EXPECT_EQ(drive(with_empty_map.route(named("cost"))).strategy, RoutingStrategy::COST);
}

}  // namespace
}  // namespace korvel::organization::routing
