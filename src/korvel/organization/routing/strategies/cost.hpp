// `CostStrategy` scores "cost": 1 - min(cost_per_request, 1).
// It never suspends.
//
//   CostStrategy cost;
//   cost.immediate_score(types::AgentDescriptor{.cost_per_request = 0.2}, {});   // 0.8
#pragma once

#include <optional>
#include <string>

#include "korvel/organization/routing/score_strategy.hpp"

namespace korvel::organization::routing::strategies {

class CostStrategy : public ScoreStrategy {
 public:
  std::string name() const override { return "cost"; }
  std::optional<double> immediate_score(const types::AgentDescriptor& agent,
                                        const types::RoutingRequest& request) const override;
};

}  // namespace korvel::organization::routing::strategies
