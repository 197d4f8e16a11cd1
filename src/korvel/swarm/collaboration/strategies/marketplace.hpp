// `MarketplaceStrategy`: every participant bids on the task at once (input "phase" "bid", the
// bid's "confidence" read as a number, 0.5 when absent); the highest bid — ties to the id that
// sorts first — carries the task out alone. The output holds "winner", the winner's "output" and
// the scores under "bids".
//
//   MarketplaceStrategy market;
//   auto result = co_await market.execute(request, executor, session);
//   result.output["winner"];   // the participant that executed the task
#pragma once

#include "korvel/swarm/interfaces/collaboration.hpp"

namespace korvel::swarm::collaboration::strategies {

class MarketplaceStrategy : public interfaces::CollaborationStrategy {
 public:
  std::string name() const override { return "marketplace"; }
  // A failing bid fails the strategy once the other bids have been cancelled and have ended;
  // a bid that is not a map or whose confidence is no number (float() rules) fails it once all
  // bids are in; nobody executes then.
  async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) override;
};

}  // namespace korvel::swarm::collaboration::strategies
