#include "korvel/swarm/consensus/strategies/confidence.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"
#include "korvel/swarm/internal/numbers.hpp"

namespace korvel::swarm::consensus::strategies {

std::string ConfidenceStrategy::name() const {
  return types::ConsensusStrategyType::CONFIDENCE.value();
}

ConsensusOutcome ConfidenceStrategy::outcome(const types::Proposal& proposal,
                                             const std::vector<interfaces::VotePtr>& votes) const {
  const Value* given = host::find_key(proposal.metadata, "threshold");
  double threshold = given ? internal::read_finite_float(*given) : 0.7;
  Tally tally;
  for (const auto& vote : votes) tally.add(vote->vote_value, vote->confidence);
  const Weights means = tally.means();
  auto [decision, reached] = top(means);
  // A NaN mean (a NaN ballot, or infinities of both signs) reaches no threshold.
  if (reached && !(means.at(decision) >= threshold)) {
    decision = "below_threshold";
    reached = false;
  }
  return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                          .strategy = name(),
                          .decision = std::move(decision),
                          .reached = reached,
                          .tally = tally_value(means),
                          .total_votes = static_cast<std::int64_t>(votes.size()),
                          .metadata = Value{{"threshold", threshold}}};
}

async::Task<ConsensusOutcome> ConfidenceStrategy::decide(interfaces::ProposalPtr proposal,
                                                         std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
