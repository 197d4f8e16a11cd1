#include "korvel/organization/routing/strategies/capability_match.hpp"

#include <algorithm>

namespace korvel::organization::routing::strategies {

std::optional<double> CapabilityMatchStrategy::immediate_score(
    const types::AgentDescriptor& agent, const types::RoutingRequest& request) const {
  if (request.capability.empty()) return 0.0;
  const auto& capabilities = agent.capabilities;
  return std::find(capabilities.begin(), capabilities.end(), request.capability) !=
                 capabilities.end()
             ? 1.0
             : 0.0;
}

}  // namespace korvel::organization::routing::strategies
