// `BlackboardStrategy`: turns over one shared board, one participant after another, round after
// round (metadata "max_rounds", 3 by default). Each turn sees the board so far under
// "blackboard" and adds {"participant", "round", "output"}; an output with a true "done" ends
// the run. The board lives in the session's shared context under "blackboard" and is returned
// with "converged" (whether someone reported done).
//
//   BlackboardStrategy board;
//   auto result = co_await board.execute(request, executor, session);
//   result.output["converged"];   // true when a participant reported done
#pragma once

#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration::strategies {

class BlackboardStrategy : public interfaces::CollaborationStrategy {
 public:
  std::string name() const override { return "blackboard"; }
  // TypeError for a null session, a board in it that is not a list, an output that is not a map
  // (after its entry is on the board) or a task that is not a map; "max_rounds" read as int()
  // reads it, before any turn. A failing turn ends the run; the entries so far stay on the board.
  async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) override;
};

}  // namespace korvel::swarm::collaboration::strategies
