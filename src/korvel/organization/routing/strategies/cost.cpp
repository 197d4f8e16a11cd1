#include "korvel/organization/routing/strategies/cost.hpp"

#include <algorithm>

namespace korvel::organization::routing::strategies {

std::optional<double> CostStrategy::immediate_score(const types::AgentDescriptor& agent,
                                                    const types::RoutingRequest&) const {
  return 1.0 - std::min(agent.cost_per_request, 1.0);
}

}  // namespace korvel::organization::routing::strategies
