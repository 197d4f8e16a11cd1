// `CapabilityMatchStrategy`, "capability_match": 1.0 when the request names a capability the agent
// lists (exact text), else 0.0 (also for a request without one). It never suspends.
//
//   CapabilityMatchStrategy match;
//   match.immediate_score(types::AgentDescriptor{.capabilities = {"search"}},
//                         types::RoutingRequest{.capability = "search"});   // 1.0
#pragma once

#include <optional>
#include <string>

#include "korvel/organization/routing/score_strategy.hpp"

namespace korvel::organization::routing::strategies {

class CapabilityMatchStrategy : public ScoreStrategy {
 public:
  std::string name() const override { return "capability_match"; }
  std::optional<double> immediate_score(const types::AgentDescriptor& agent,
                                        const types::RoutingRequest& request) const override;
};

}  // namespace korvel::organization::routing::strategies
