// `VotingStrategy`: reads the consensus outcome of metadata "proposal_id": its decision wins once
// reached, "pending_vote" before. A reached decision naming neither party is refused with
// ConflictResolutionError, leaving the conflict open.
//
//   VotingStrategy strategy;
//   types::ConflictResolution r = co_await strategy.resolve(conflict, context);
#pragma once

#include <string>

#include "korvel/swarm/interfaces/conflict.hpp"

namespace korvel::swarm::conflict::strategies {

class VotingStrategy : public interfaces::ConflictStrategy {
 public:
  std::string name() const override;
  async::Task<types::ConflictResolution> resolve(
      interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) override;
};

}  // namespace korvel::swarm::conflict::strategies
