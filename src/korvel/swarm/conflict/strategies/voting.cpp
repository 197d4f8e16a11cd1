#include "korvel/swarm/conflict/strategies/voting.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/text.hpp"
#include "korvel/swarm/conflict/strategies/result.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::conflict::strategies {

std::string VotingStrategy::name() const {
  return host::to_string(types::ConflictStrategyType::VOTING);
}

async::Task<types::ConflictResolution> VotingStrategy::resolve(
    interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) {
  const Value* proposal_id = host::find_key(conflict->metadata, "proposal_id");
  if (!context.consensus || !proposal_id || !host::truthy(*proposal_id)) {
    throw types::ConflictResolutionError(
        "voting resolution needs a consensus engine and metadata['proposal_id']");
  }
  const std::string proposal = host::str_form(*proposal_id);
  consensus::ConsensusOutcome outcome =
      co_await context.consensus->get_result(proposal, context.tenant);
  // A settled conflict names one of its parties: ballots for anyone else decide nothing here.
  if (outcome.reached && outcome.decision != conflict->organization_a &&
      outcome.decision != conflict->organization_b) {
    throw types::ConflictResolutionError(
        "voting decision " + host::repr_string(outcome.decision) + " of proposal " +
        host::repr_string(proposal) + " names neither party of conflict " + conflict->conflict_id +
        " (" + host::repr_string(conflict->organization_a) + " or " +
        host::repr_string(conflict->organization_b) + ")");
  }
  std::string text = outcome.reached ? "winner:" + outcome.decision : "pending_vote";
  co_return resolution(*conflict, name(), std::move(text),
                       Value{{"reached", outcome.reached}, {"decision", outcome.decision}});
}

}  // namespace korvel::swarm::conflict::strategies
