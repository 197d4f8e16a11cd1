// `CompositeRoutingStrategy` ("composite"): the mean of its members' scores, each member
// weighing the same, members asked one after another in list order (a null member is skipped);
// 0.0 with no members. A member's failure ends the score.
//
//   CompositeRoutingStrategy both({std::make_shared<HealthStrategy>(),
//                                  std::make_shared<PriorityStrategy>()});
//   both.immediate_score(types::AgentDescriptor{.health_score = 0.9, .priority = 2}, {});  // 0.7
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/organization/routing/score_strategy.hpp"
#include "korvel/organization/routing/strategies/health.hpp"
#include "korvel/organization/routing/strategies/priority.hpp"

namespace korvel::organization::routing::strategies {

class CompositeRoutingStrategy : public ScoreStrategy {
 public:
  explicit CompositeRoutingStrategy(std::vector<std::shared_ptr<ScoreStrategy>> strategies = {});

  std::string name() const override { return "composite"; }
  async::Task<double> score(const types::AgentDescriptor& agent,
                            const types::RoutingRequest& request) override;
  // The mean when every member gives an immediate score.
  std::optional<double> immediate_score(const types::AgentDescriptor& agent,
                                        const types::RoutingRequest& request) const override;

  const std::vector<std::shared_ptr<ScoreStrategy>>& strategies() const { return strategies_; }

 private:
  std::vector<std::shared_ptr<ScoreStrategy>> strategies_;
};

}  // namespace korvel::organization::routing::strategies
