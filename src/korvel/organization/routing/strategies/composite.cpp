#include "korvel/organization/routing/strategies/composite.hpp"

#include <utility>

namespace korvel::organization::routing::strategies {

CompositeRoutingStrategy::CompositeRoutingStrategy(
    std::vector<std::shared_ptr<ScoreStrategy>> strategies)
    : strategies_(std::move(strategies)) {}

std::optional<double> CompositeRoutingStrategy::immediate_score(
    const types::AgentDescriptor& agent, const types::RoutingRequest& request) const {
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& member : strategies_) {
    if (!member) continue;
    const auto value = member->immediate_score(agent, request);
    if (!value) return std::nullopt;
    sum += *value;
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

async::Task<double> CompositeRoutingStrategy::score(const types::AgentDescriptor& agent,
                                                    const types::RoutingRequest& request) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& member : strategies_) {
    if (!member) continue;
    auto value = member->immediate_score(agent, request);
    if (value) {
      sum += *value;
    } else {
      sum += co_await member->score(agent, request);
    }
    ++count;
  }
  co_return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace korvel::organization::routing::strategies
