#include "korvel/swarm/collaboration/strategies/peer_to_peer.hpp"

#include "korvel/swarm/collaboration/internal/participant_runs.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"

namespace korvel::swarm::collaboration::strategies {

async::Task<types::CollaborationResult> PeerToPeerStrategy::execute(
    types::CollaborationRequest request, ParticipantExecutor executor,
    std::shared_ptr<types::CollaborationSession>) {
  std::vector<Value> outputs =
      co_await internal::run_all(std::move(executor), request.participants, request.task);
  Value contributions = internal::pair_outputs(request.participants, std::move(outputs));
  co_return done(request, Value{{"contributions", std::move(contributions)}});
}

}  // namespace korvel::swarm::collaboration::strategies
