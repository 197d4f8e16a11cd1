// `PeerToPeerStrategy`: every participant works on the same task at once; each one's output is
// reported under "contributions".
//
//   PeerToPeerStrategy peers;
//   auto result = co_await peers.execute(request, executor, session);
//   result.output["contributions"];   // participant id -> its output
#pragma once

#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration::strategies {

class PeerToPeerStrategy : public interfaces::CollaborationStrategy {
 public:
  std::string name() const override { return "peer_to_peer"; }
  // The first failing run fails the strategy with its error, once the other runs have been
  // cancelled and have ended.
  async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) override;
};

}  // namespace korvel::swarm::collaboration::strategies
