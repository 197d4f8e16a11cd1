#include "korvel/swarm/consensus/strategies/human.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"

namespace korvel::swarm::consensus::strategies {

std::string HumanStrategy::name() const { return types::ConsensusStrategyType::HUMAN.value(); }

ConsensusOutcome HumanStrategy::outcome(const types::Proposal& proposal,
                                        const std::vector<interfaces::VotePtr>& votes) const {
  auto total = static_cast<std::int64_t>(votes.size());
  const Value* decided = host::find_key(proposal.metadata, "human_decision");
  if (!decided || !host::truthy(*decided)) {
    return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                            .strategy = name(),
                            .decision = "pending_human",
                            .total_votes = total};
  }
  const Value* by = host::find_key(proposal.metadata, "decided_by");
  return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                          .strategy = name(),
                          .decision = host::str_form(*decided),
                          .reached = true,
                          .total_votes = total,
                          .metadata = Value{{"decided_by", by ? *by : Value("")}}};
}

async::Task<ConsensusOutcome> HumanStrategy::decide(interfaces::ProposalPtr proposal,
                                                    std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
