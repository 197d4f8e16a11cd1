// `RuleStrategy`: at least "quorum" ballots (1), then the share of "approve_value" ("approve")
// ballots against "approval_threshold" (0.5) approves or gives "rejected".
//
//   RuleStrategy strategy;
//   ConsensusOutcome outcome = co_await strategy.decide(proposal, votes);
#pragma once

#include <string>
#include <vector>

#include "korvel/swarm/interfaces/consensus.hpp"

namespace korvel::swarm::consensus::strategies {

class RuleStrategy : public interfaces::ConsensusStrategy {
 public:
  std::string name() const override;
  async::Task<ConsensusOutcome> decide(interfaces::ProposalPtr proposal,
                                       std::vector<interfaces::VotePtr> votes) override;
  // The decision itself, without a coroutine frame.
  ConsensusOutcome outcome(const types::Proposal& proposal,
                           const std::vector<interfaces::VotePtr>& votes) const;
};

}  // namespace korvel::swarm::consensus::strategies
