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
  OrderedMap<std::string, std::pair<double, std::int64_t>> sums;
  for (const auto& vote : votes) {
    auto& [sum, count] = sums[vote->vote_value];
    sum += vote->confidence;
    ++count;
  }
  OrderedMap<std::string, double> means;
  for (const auto& [value, entry] : sums) {
    means.try_emplace(value, entry.first / static_cast<double>(entry.second));
  }
  auto [decision, reached] = top(means);
  if (reached && means.at(decision) < threshold) {
    decision = "below_threshold";
    reached = false;
  }
  Value tally = Value::object();
  for (const auto& [value, mean] : means) tally[value] = mean;
  return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                          .strategy = name(),
                          .decision = std::move(decision),
                          .reached = reached,
                          .tally = std::move(tally),
                          .total_votes = static_cast<std::int64_t>(votes.size()),
                          .metadata = Value{{"threshold", threshold}}};
}

async::Task<ConsensusOutcome> ConfidenceStrategy::decide(interfaces::ProposalPtr proposal,
                                                         std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
