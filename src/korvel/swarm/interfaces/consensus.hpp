// `ConsensusEngine` and `ConsensusStrategy`: proposals, ballots and decisions.
//
//   ConsensusEngine& engine = consensus;
//   co_await engine.propose(proposal);
//   co_await engine.vote(std::make_shared<types::Vote>(types::Vote{
//       .proposal_id = proposal->proposal_id, .organization_id = "a", .vote_value = "yes"}));
//   auto outcome = co_await engine.get_result(proposal->proposal_id);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/swarm/consensus/types.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

using ProposalPtr = std::shared_ptr<types::Proposal>;
using VotePtr = std::shared_ptr<types::Vote>;

class ConsensusEngine {
 public:
  virtual ~ConsensusEngine() = default;

  // Opens `proposal`; answers its id.
  async::Task<std::string> propose(ProposalPtr proposal, Tenant tenant = std::nullopt) {
    return do_propose(std::move(proposal), std::move(tenant));
  }
  // Casts `vote` on its proposal.
  async::Task<void> vote(VotePtr vote, Tenant tenant = std::nullopt) {
    return do_vote(std::move(vote), std::move(tenant));
  }
  // Decides the proposal with its strategy.
  async::Task<consensus::ConsensusOutcome> get_result(std::string proposal_id,
                                                      Tenant tenant = std::nullopt) {
    return do_get_result(std::move(proposal_id), std::move(tenant));
  }

 protected:
  virtual async::Task<std::string> do_propose(ProposalPtr proposal, Tenant tenant) = 0;
  virtual async::Task<void> do_vote(VotePtr vote, Tenant tenant) = 0;
  virtual async::Task<consensus::ConsensusOutcome> do_get_result(std::string proposal_id,
                                                                 Tenant tenant) = 0;
};

// Turns a proposal and its ballots into an outcome.
class ConsensusStrategy {
 public:
  virtual ~ConsensusStrategy() = default;
  virtual std::string name() const = 0;
  virtual async::Task<consensus::ConsensusOutcome> decide(ProposalPtr proposal,
                                                          std::vector<VotePtr> votes) = 0;
};

}  // namespace korvel::swarm::interfaces
