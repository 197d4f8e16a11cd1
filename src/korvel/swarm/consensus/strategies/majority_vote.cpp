#include "korvel/swarm/consensus/strategies/majority_vote.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"

namespace korvel::swarm::consensus::strategies {

std::string MajorityVoteStrategy::name() const {
  return types::ConsensusStrategyType::MAJORITY_VOTE.value();
}

ConsensusOutcome MajorityVoteStrategy::outcome(
    const types::Proposal& proposal, const std::vector<interfaces::VotePtr>& votes) const {
  return plurality(proposal, votes, name(), false);
}

async::Task<ConsensusOutcome> MajorityVoteStrategy::decide(interfaces::ProposalPtr proposal,
                                                           std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
