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
  Tally tally;
  for (const auto& vote : votes) tally.add(vote->vote_value, vote->confidence);
  auto [decision, reached] = top(tally.weights());
  return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                          .strategy = name(),
                          .decision = std::move(decision),
                          .reached = reached,
                          .tally = tally.to_value(),
                          .total_votes = static_cast<std::int64_t>(votes.size())};
}

async::Task<ConsensusOutcome> WeightedVoteStrategy::decide(interfaces::ProposalPtr proposal,
                                                           std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
