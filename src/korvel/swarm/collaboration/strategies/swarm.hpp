// `SwarmStrategy`: every participant runs in each of a fixed number of rounds (metadata
// "max_rounds", 3 by default), all at once per round, seeing the previous round's outputs under
// "shared". "rounds" lists each round's outputs; "final" is the last one.
//
//   SwarmStrategy swarm;
//   request.metadata["max_rounds"] = 2;
//   auto result = co_await swarm.execute(request, executor, session);
//   result.output["final"];   // participant id -> its output in the last round
#pragma once

#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration::strategies {

class SwarmStrategy : public interfaces::CollaborationStrategy {
 public:
  std::string name() const override { return "swarm"; }
  // "max_rounds" is read as int() reads it, before any run: TypeError for null, lists and maps,
  // ValueError for other text and non-finite numbers; zero or less runs no round. A failing run
  // fails the strategy once the rest of its round has been cancelled and has ended.
  async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) override;
};

}  // namespace korvel::swarm::collaboration::strategies
