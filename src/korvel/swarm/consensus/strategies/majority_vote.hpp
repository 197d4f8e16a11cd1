// `MajorityVoteStrategy`: counts one per ballot; the plurality value wins, two equal best values
// tie.
//
//   MajorityVoteStrategy strategy;
//   ConsensusOutcome outcome = co_await strategy.decide(proposal, votes);
#pragma once

#include <string>
#include <vector>

#include "korvel/swarm/interfaces/consensus.hpp"

namespace korvel::swarm::consensus::strategies {

class MajorityVoteStrategy : public interfaces::ConsensusStrategy {
 public:
  std::string name() const override;
  async::Task<ConsensusOutcome> decide(interfaces::ProposalPtr proposal,
                                       std::vector<interfaces::VotePtr> votes) override;
  // The decision itself, without a coroutine frame.
  ConsensusOutcome outcome(const types::Proposal& proposal,
                           const std::vector<interfaces::VotePtr>& votes) const;
};

}  // namespace korvel::swarm::consensus::strategies
