#include "korvel/swarm/consensus/strategies/leader.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::consensus::strategies {

std::string LeaderStrategy::name() const { return types::ConsensusStrategyType::LEADER.value(); }

ConsensusOutcome LeaderStrategy::outcome(const types::Proposal& proposal,
                                         const std::vector<interfaces::VotePtr>& votes) const {
  const Value* leader = host::find_key(proposal.metadata, "leader_id");
  if (!leader || !host::truthy(*leader)) {
    throw types::ConsensusError("leader strategy requires metadata['leader_id']");
  }
  std::string leader_id = host::str_form(*leader);
  auto total = static_cast<std::int64_t>(votes.size());
  const types::Vote* latest = nullptr;
  for (const auto& vote : votes) {
    if (vote->organization_id == leader_id) latest = vote.get();
  }
  if (!latest) {
    return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                            .strategy = name(),
                            .decision = "pending_leader",
                            .total_votes = total,
                            .metadata = Value{{"leader_id", *leader}}};
  }
  return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                          .strategy = name(),
                          .decision = latest->vote_value,
                          .reached = true,
                          .tally = Value{{latest->vote_value, 1.0}},
                          .total_votes = total,
                          .metadata = Value{{"leader_id", *leader}}};
}

async::Task<ConsensusOutcome> LeaderStrategy::decide(interfaces::ProposalPtr proposal,
                                                     std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
