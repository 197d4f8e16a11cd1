// `ScoreStrategy`: turns an agent and a routing request into a score, higher is better. The
// capability router ranks its candidates by the strategy a request names.
//
//   class Newest : public ScoreStrategy {
//    public:
//     std::string name() const override { return "newest"; }
//     std::optional<double> immediate_score(const types::AgentDescriptor& agent,
//                                           const types::RoutingRequest&) const override {
//       return agent.version == "2" ? 1.0 : 0.0;
//     }
//   };
#pragma once

#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::routing {

class ScoreStrategy {
 public:
  virtual ~ScoreStrategy() = default;
  virtual std::string name() const = 0;

  // The score of `agent` for `request`. The caller awaits it at once (the references must stay
  // valid only until it completes). By default the immediate score, which must then exist.
  virtual async::Task<double> score(const types::AgentDescriptor& agent,
                                    const types::RoutingRequest& request);

  // The score when this strategy can give it without suspending, else nothing (then `score`
  // must be overridden). Routers use it to skip a coroutine per candidate.
  virtual std::optional<double> immediate_score(const types::AgentDescriptor& agent,
                                                const types::RoutingRequest& request) const;
};

}  // namespace korvel::organization::routing
