// `HealthStrategy` scores "health": the agent's `health_score`, unchanged.
// It never suspends.
//
//   HealthStrategy health;
//   health.immediate_score(types::AgentDescriptor{.health_score = 0.4}, {});   // 0.4
#pragma once

#include <optional>
#include <string>

#include "korvel/organization/routing/score_strategy.hpp"

namespace korvel::organization::routing::strategies {

class HealthStrategy : public ScoreStrategy {
 public:
  std::string name() const override { return "health"; }
  std::optional<double> immediate_score(const types::AgentDescriptor& agent,
                                        const types::RoutingRequest& request) const override;
};

}  // namespace korvel::organization::routing::strategies
