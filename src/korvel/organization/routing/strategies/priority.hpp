// `PriorityStrategy` scores "priority": 1 / max(priority, 1), so lower numbers score higher.
// It never suspends.
//
//   PriorityStrategy priority;
//   priority.immediate_score(types::AgentDescriptor{.priority = 4}, {});   // 0.25
#pragma once

#include <optional>
#include <string>

#include "korvel/organization/routing/score_strategy.hpp"

namespace korvel::organization::routing::strategies {

class PriorityStrategy : public ScoreStrategy {
 public:
  std::string name() const override { return "priority"; }
  std::optional<double> immediate_score(const types::AgentDescriptor& agent,
                                        const types::RoutingRequest& request) const override;
};

}  // namespace korvel::organization::routing::strategies
