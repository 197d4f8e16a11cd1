// `HierarchicalStrategy`: participants arranged in levels (metadata "levels", lowest first; by
// default one level of all participants) run level by level, each level at once and seeing the
// outputs of the level just below under "children". "tiers" lists each level's outputs; "root"
// is the top one.
//
//   HierarchicalStrategy tiers;
//   request.metadata["levels"] = Value::array({Value::array({"a", "b"}), Value::array({"lead"})});
//   auto result = co_await tiers.execute(request, executor, session);
//   result.output["root"];   // {"lead": its output}
#pragma once

#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration::strategies {

class HierarchicalStrategy : public interfaces::CollaborationStrategy {
 public:
  std::string name() const override { return "hierarchical"; }
  // TypeError, before any run, when "levels" is set but is not a list of lists of texts, or the
  // task is not a map. A failing run fails the strategy once the rest of its level has been
  // cancelled and has ended; no later level starts.
  async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) override;
};

}  // namespace korvel::swarm::collaboration::strategies
