#include "korvel/organization/routing/in_memory.hpp"

#include <algorithm>
#include <array>
#include <numeric>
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

// The first `count` items of `items` as a stable sort by `less` would order them. Routing answers
// a winner and a few runners-up, so only those are ordered instead of every candidate.
template <class Item, class Less>
std::vector<Item> ranked_front(std::vector<Item>& items, std::size_t count, Less less) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto front = order.begin() + static_cast<std::ptrdiff_t>(std::min(count, order.size()));
  std::partial_sort(order.begin(), front, order.end(), [&](std::size_t a, std::size_t b) {
    if (less(items[a], items[b])) return true;
    if (less(items[b], items[a])) return false;
    return a < b;  // equal keys keep their listing order
  });
  std::vector<Item> out;
  out.reserve(static_cast<std::size_t>(front - order.begin()));
  for (auto at = order.begin(); at != front; ++at) out.push_back(std::move(items[*at]));
  return out;
}

// The winner and up to four runners-up.
constexpr std::size_t kRanked = 5;

// Default order: healthiest first, then the lowest priority number, then the id.
bool default_before(const types::AgentDescriptor& a, const types::AgentDescriptor& b) {
  if (a.health_score != b.health_score) return a.health_score > b.health_score;
  if (a.priority != b.priority) return a.priority < b.priority;
  return a.agent_id < b.agent_id;
}

// The first `kRanked` qualifying agents of `agents` in the default order, equal keys in listing
// order, as a stable sort would rank them. One pass that keeps the best few by position, so
// neither a candidate list nor a copy of each shared pointer is made.
std::vector<DescriptorPtr> default_ranked(const DescriptorList& agents,
                                          const types::RoutingRequest& request) {
  std::array<std::size_t, kRanked> best{};  // positions in `agents`, best first
  std::size_t kept = 0;
  for (std::size_t at = 0; at < agents.size(); ++at) {
    const auto& agent = agents[at];
    if (!agent || !qualifies(*agent, request)) continue;
    if (kept == kRanked && !default_before(*agent, *agents[best[kRanked - 1]])) continue;
    std::size_t slot = kept < kRanked ? kept++ : kRanked - 1;
    // A later agent goes after every kept one it does not strictly precede.
    for (; slot > 0 && default_before(*agent, *agents[best[slot - 1]]); --slot) {
      best[slot] = best[slot - 1];
    }
    best[slot] = at;
  }
  std::vector<DescriptorPtr> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(agents[best[i]]);
  return out;
}

std::vector<DescriptorPtr> runners_up(const std::vector<DescriptorPtr>& ranked) {
  return ranked.size() > 1 ? std::vector<DescriptorPtr>(ranked.begin() + 1, ranked.end())
                           : std::vector<DescriptorPtr>{};
}

}  // namespace

async::Task<types::RoutingResult> InMemoryCapabilityRouter::route(types::RoutingRequest request) {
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
    const auto ranked = default_ranked(agents_, request);
    if (ranked.empty()) co_return types::RoutingResult{.request_id = request.request_id};
    co_return types::RoutingResult{.request_id = request.request_id,
                                   .selected_agent = ranked.front(),
                                   .routing_score = ranked.front()->health_score,
                                   .strategy = types::RoutingStrategy::CAPABILITY_MATCH,
                                   .alternatives = runners_up(ranked)};
  }

  // The list at the start: a `set_agents` while scores are awaited affects later routings.
  std::vector<DescriptorPtr> candidates;
  for (const auto& agent : agents_) {
    if (agent && qualifies(*agent, request)) candidates.push_back(agent);
  }
  if (candidates.empty()) co_return types::RoutingResult{.request_id = request.request_id};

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
  auto top = ranked_front(scored, kRanked, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->agent_id < b.second->agent_id;
  });
  std::vector<DescriptorPtr> ranked;
  ranked.reserve(top.size());
  for (auto& pair : top) ranked.push_back(std::move(pair.second));
  co_return types::RoutingResult{.request_id = request.request_id,
                                 .selected_agent = ranked.front(),
                                 .routing_score = top.front().first,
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
