#include "korvel/organization/routing/score_strategy.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::organization::routing {

async::Task<double> ScoreStrategy::score(const types::AgentDescriptor& agent,
                                         const types::RoutingRequest& request) {
  if (auto value = immediate_score(agent, request)) co_return *value;
  throw host::NotImplementedError("score strategy '" + name() +
                                  "' gives neither an immediate score nor a score");
}

std::optional<double> ScoreStrategy::immediate_score(
    const types::AgentDescriptor& /*agent*/, const types::RoutingRequest& /*request*/) const {
  return std::nullopt;
}

}  // namespace korvel::organization::routing
