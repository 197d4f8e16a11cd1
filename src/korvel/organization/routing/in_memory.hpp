// `InMemoryCapabilityRouter`: picks one of its agents for a routing request.
//
// Candidates are the agents that are available, list the request's capability (any agent when
// it is empty), belong to its domain (any when absent or empty) and are not excluded. With a
// metadata "strategy" naming one of its score strategies, candidates are ranked by that score
// (ties by `agent_id`) and the result reports that strategy; otherwise by `health_score`
// (higher first), `priority` (lower first) and `agent_id`, reported as "capability_match" with
// the health as score. The result carries the first candidate and up to four runners-up; no
// candidate gives a result without a selected agent.
//
//   InMemoryCapabilityRouter router;
//   router.set_agents({std::make_shared<types::AgentDescriptor>(
//       types::AgentDescriptor{.agent_id = "a1", .capabilities = {"draft"}})});
//   auto result = co_await router.route(
//       {.request_id = "r1", .capability = "draft", .metadata = Value{{"strategy", "cost"}}});
#pragma once

#include <memory>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/organization/interfaces/routing.hpp"
#include "korvel/organization/routing/agent_list_sink.hpp"
#include "korvel/organization/routing/score_strategy.hpp"

namespace korvel::organization::routing {

using ScoreStrategies = OrderedMap<std::string, std::shared_ptr<ScoreStrategy>>;

// The six default strategies, new on every call: "capability_match", "health", "latency",
// "cost", "priority" and "composite" (over the same health, latency, cost and priority objects).
ScoreStrategies default_strategies();

class InMemoryCapabilityRouter : public interfaces::CapabilityRouter, public AgentListSink {
 public:
  // An empty `strategies` map gives the defaults; a non-empty one replaces them.
  explicit InMemoryCapabilityRouter(interfaces::DescriptorList agents = {},
                                    ScoreStrategies strategies = {});

  void set_agents(interfaces::DescriptorList agents) override;
  // See above. A failing score passes out unchanged; a strategy filed under a name that is no
  // `RoutingStrategy` value raises ValueError once the candidates are ranked.
  async::Task<types::RoutingResult> route(types::RoutingRequest request) override;
  // The given agents that list `capability`, in their order (null entries skipped).
  async::Task<interfaces::DescriptorList> match(std::string capability,
                                                interfaces::DescriptorList agents) override;

  const interfaces::DescriptorList& agents() const { return agents_; }

 private:
  interfaces::DescriptorList agents_;
  ScoreStrategies strategies_;
};

}  // namespace korvel::organization::routing
