#include "korvel/swarm/consensus/strategies/rule.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"
#include "korvel/swarm/internal/numbers.hpp"

namespace korvel::swarm::consensus::strategies {

std::string RuleStrategy::name() const { return types::ConsensusStrategyType::RULE.value(); }

ConsensusOutcome RuleStrategy::outcome(const types::Proposal& proposal,
                                       const std::vector<interfaces::VotePtr>& votes) const {
  const Value* quorum_given = host::find_key(proposal.metadata, "quorum");
  const Value* threshold_given = host::find_key(proposal.metadata, "approval_threshold");
  const Value* approve_given = host::find_key(proposal.metadata, "approve_value");
  std::int64_t quorum = quorum_given ? internal::read_int(*quorum_given) : 1;
  double threshold = threshold_given ? internal::read_finite_float(*threshold_given) : 0.5;
  std::string approve = approve_given ? host::str_form(*approve_given) : "approve";
  Tally tally;
  for (const auto& vote : votes) tally.count(vote->vote_value);
  const Weights weights = tally.weights();
  auto total = static_cast<std::int64_t>(votes.size());
  // Without ballots there is no ratio to take, whatever the quorum.
  if (total < quorum || total == 0) {
    return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                            .strategy = name(),
                            .decision = "no_quorum",
                            .tally = tally_value(weights),
                            .total_votes = total,
                            .metadata = Value{{"quorum", quorum}, {"threshold", threshold}}};
  }
  const double* approving = weights.get(approve);
  double ratio = (approving ? *approving : 0.0) / static_cast<double>(total);
  return ConsensusOutcome{
      .proposal_id = proposal.proposal_id,
      .strategy = name(),
      .decision = ratio >= threshold ? approve : std::string("rejected"),
      .reached = true,
      .tally = tally_value(weights),
      .total_votes = total,
      .metadata = Value{{"quorum", quorum}, {"threshold", threshold}, {"ratio", ratio}}};
}

async::Task<ConsensusOutcome> RuleStrategy::decide(interfaces::ProposalPtr proposal,
                                                   std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
