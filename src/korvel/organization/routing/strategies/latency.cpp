#include "korvel/organization/routing/strategies/latency.hpp"

#include <algorithm>

namespace korvel::organization::routing::strategies {

std::optional<double> LatencyStrategy::immediate_score(const types::AgentDescriptor& agent,
                                                       const types::RoutingRequest&) const {
  return 1.0 - std::min(agent.avg_latency_ms / 1000.0, 1.0);
}

}  // namespace korvel::organization::routing::strategies
