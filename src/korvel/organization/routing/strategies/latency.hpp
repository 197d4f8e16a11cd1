// `LatencyStrategy` scores "latency": 1 - min(avg_latency_ms / 1000, 1): 0 ms scores 1.0, 1000 ms
// or more 0.0. It never suspends.
//
//   LatencyStrategy latency;
//   latency.immediate_score(types::AgentDescriptor{.avg_latency_ms = 250}, {});   // 0.75
#pragma once

#include <optional>
#include <string>

#include "korvel/organization/routing/score_strategy.hpp"

namespace korvel::organization::routing::strategies {

class LatencyStrategy : public ScoreStrategy {
 public:
  std::string name() const override { return "latency"; }
  std::optional<double> immediate_score(const types::AgentDescriptor& agent,
                                        const types::RoutingRequest& request) const override;
};

}  // namespace korvel::organization::routing::strategies
