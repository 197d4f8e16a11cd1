#include "korvel/organization/routing/strategies/priority.hpp"

#include <algorithm>

namespace korvel::organization::routing::strategies {

std::optional<double> PriorityStrategy::immediate_score(const types::AgentDescriptor& agent,
                                                        const types::RoutingRequest&) const {
  return 1.0 / static_cast<double>(std::max<std::int64_t>(agent.priority, 1));
}

}  // namespace korvel::organization::routing::strategies
