#include "korvel/organization/routing/in_memory.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "korvel/organization/routing/strategies/capability_match.hpp"
#include "korvel/organization/routing/strategies/composite.hpp"
#include "korvel/organization/routing/strategies/cost.hpp"
#include "korvel/organization/routing/strategies/health.hpp"
#include "korvel/organization/routing/strategies/latency.hpp"
#include "korvel/organization/routing/strategies/priority.hpp"

namespace korvel::organization::routing {

using interfaces::DescriptorList;
using interfaces::DescriptorPtr;

ScoreStrategies default_strategies() {
  auto health = std::make_shared<strategies::HealthStrategy>();
  auto latency = std::make_shared<strategies::LatencyStrategy>();
  auto cost = std::make_shared<strategies::CostStrategy>();
  auto priority = std::make_shared<strategies::PriorityStrategy>();
  ScoreStrategies out;
  out.insert_or_assign("capability_match", std::make_shared<strategies::CapabilityMatchStrategy>());
  out.insert_or_assign("health", health);
  out.insert_or_assign("latency", latency);
  out.insert_or_assign("cost", cost);
  out.insert_or_assign("priority", priority);
  out.insert_or_assign("composite", std::make_shared<strategies::CompositeRoutingStrategy>(
                                        std::vector<std::shared_ptr<ScoreStrategy>>{
                                            health, latency, cost, priority}));
  return out;
}

InMemoryCapabilityRouter::InMemoryCapabilityRouter(DescriptorList agents,
                                                   ScoreStrategies strategies)
    : agents_(std::move(agents)),
      strategies_(strategies.empty() ? default_strategies() : std::move(strategies)) {}

void InMemoryCapabilityRouter::set_agents(DescriptorList agents) { agents_ = std::move(agents); }

namespace {

bool lists(const std::vector<std::string>& capabilities, const std::string& capability) {
  return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

bool qualifies(const types::AgentDescriptor& agent, const types::RoutingRequest& request) {
  if (!agent.available) return false;
  if (!request.capability.empty() && !lists(agent.capabilities, request.capability)) return false;
  if (request.domain && !request.domain->empty() && *request.domain != agent.domain) return false;
  return !lists(request.exclude_agent_ids, agent.agent_id);
}

std::vector<DescriptorPtr> runners_up(const std::vector<DescriptorPtr>& ranked) {
  const std::size_t end = std::min<std::size_t>(ranked.size(), 5);
  return ranked.size() > 1 ? std::vector<DescriptorPtr>(ranked.begin() + 1, ranked.begin() + end)
                           : std::vector<DescriptorPtr>{};
}

}  // namespace

async::Task<types::RoutingResult> InMemoryCapabilityRouter::route(types::RoutingRequest request) {
  // The list at the start: a `set_agents` while scores are awaited affects later routings.
  const DescriptorList agents = agents_;
  std::vector<DescriptorPtr> candidates;
  for (const auto& agent : agents) {
    if (agent && qualifies(*agent, request)) candidates.push_back(agent);
  }
  if (candidates.empty()) co_return types::RoutingResult{.request_id = request.request_id};

  std::shared_ptr<ScoreStrategy> strategy;
  std::string name;
  if (request.metadata.is_object()) {
    const auto entry = request.metadata.find("strategy");
    if (entry != request.metadata.end() && entry->is_string()) {
      name = entry->get<std::string>();
      if (const auto* found = strategies_.get(name)) strategy = *found;
    }
  }

  if (!strategy) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DescriptorPtr& a, const DescriptorPtr& b) {
                       if (a->health_score != b->health_score) {
                         return a->health_score > b->health_score;
                       }
                       if (a->priority != b->priority) return a->priority < b->priority;
                       return a->agent_id < b->agent_id;
                     });
    co_return types::RoutingResult{.request_id = request.request_id,
                                   .selected_agent = candidates.front(),
                                   .routing_score = candidates.front()->health_score,
                                   .strategy = types::RoutingStrategy::CAPABILITY_MATCH,
                                   .alternatives = runners_up(candidates)};
  }

  std::vector<std::pair<double, DescriptorPtr>> scored;
  scored.reserve(candidates.size());
  for (auto& candidate : candidates) {
    auto value = strategy->immediate_score(*candidate, request);
    double score = 0.0;
    if (value) {
      score = *value;
    } else {
      score = co_await strategy->score(*candidate, request);
    }
    scored.emplace_back(score, std::move(candidate));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->agent_id < b.second->agent_id;
  });
  std::vector<DescriptorPtr> ranked;
  ranked.reserve(scored.size());
  for (auto& pair : scored) ranked.push_back(std::move(pair.second));
  co_return types::RoutingResult{.request_id = request.request_id,
                                 .selected_agent = ranked.front(),
                                 .routing_score = scored.front().first,
                                 .strategy = parse<types::RoutingStrategy>(name),
                                 .alternatives = runners_up(ranked)};
}

async::Task<DescriptorList> InMemoryCapabilityRouter::match(std::string capability,
                                                            DescriptorList agents) {
  DescriptorList out;
  for (auto& agent : agents) {
    if (agent && lists(agent->capabilities, capability)) out.push_back(std::move(agent));
  }
  co_return out;
}

}  // namespace korvel::organization::routing
