#include "korvel/swarm/consensus/strategies/weighted_vote.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"

namespace korvel::swarm::consensus::strategies {

std::string WeightedVoteStrategy::name() const {
  return types::ConsensusStrategyType::WEIGHTED_VOTE.value();
}

ConsensusOutcome WeightedVoteStrategy::outcome(
    const types::Proposal& proposal, const std::vector<interfaces::VotePtr>& votes) const {
  return plurality(proposal, votes, name(), true);
}

async::Task<ConsensusOutcome> WeightedVoteStrategy::decide(interfaces::ProposalPtr proposal,
                                                           std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
