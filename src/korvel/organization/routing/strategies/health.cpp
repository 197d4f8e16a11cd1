#include "korvel/organization/routing/strategies/health.hpp"

namespace korvel::organization::routing::strategies {

std::optional<double> HealthStrategy::immediate_score(const types::AgentDescriptor& agent,
                                                      const types::RoutingRequest&) const {
  return agent.health_score;
}

}  // namespace korvel::organization::routing::strategies
