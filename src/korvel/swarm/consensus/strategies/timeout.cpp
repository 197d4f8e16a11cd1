#include "korvel/swarm/consensus/strategies/timeout.hpp"

#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"
#include "korvel/swarm/internal/numbers.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::consensus::strategies {

std::string TimeoutStrategy::name() const { return types::ConsensusStrategyType::TIMEOUT.value(); }

ConsensusOutcome TimeoutStrategy::outcome(const types::Proposal& proposal,
                                          const std::vector<interfaces::VotePtr>& votes) const {
  const Value* deadline_given = host::find_key(proposal.metadata, "deadline");
  if (!deadline_given || deadline_given->is_null()) {
    throw types::ConsensusError("timeout strategy requires metadata['deadline']");
  }
  const Value* now_given = host::find_key(proposal.metadata, "now");
  double now =
      now_given ? internal::read_finite_float(*now_given) : host::now_utc().epoch_seconds();
  double deadline = internal::read_finite_float(*deadline_given);
  auto total = static_cast<std::int64_t>(votes.size());
  if (now < deadline) {
    return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                            .strategy = name(),
                            .decision = "pending",
                            .total_votes = total};
  }
  ConsensusOutcome counted = plurality(proposal, votes, name());
  counted.metadata = Value{{"deadline", deadline}};
  return counted;
}

async::Task<ConsensusOutcome> TimeoutStrategy::decide(interfaces::ProposalPtr proposal,
                                                      std::vector<interfaces::VotePtr> votes) {
  co_return outcome(*proposal, votes);
}

}  // namespace korvel::swarm::consensus::strategies
