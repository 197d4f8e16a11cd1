// `InMemoryConsensusEngine`: proposals and their ballots per namespace, decided on request by a
// strategy, in process memory.
//
// A proposal is keyed by its own id (proposing an open id again keeps the first); each
// organization holds one ballot per proposal, its latest, last in order. `get_result` runs the
// proposal's metadata "consensus_strategy" (else the default), asking an extension registry
// first when one is given, over the ballots as they are. With `max_proposals` set (positive),
// each `propose` evicts decided proposals (reached at a `get_result`), oldest first, until the
// namespace is back within the bound; undecided ones are never evicted. Two once-per-namespace
// warnings go to "korvel.swarm.consensus.in_memory".
//
//   InMemoryConsensusEngine consensus({.max_proposals = 1000});
//   co_await consensus.propose(proposal);
//   co_await consensus.vote(vote);
//   ConsensusOutcome outcome = co_await consensus.get_result(proposal->proposal_id);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/extensions/registry.hpp"
#include "korvel/swarm/interfaces/consensus.hpp"

namespace korvel::swarm::consensus {

using StrategyMap = OrderedMap<std::string, std::shared_ptr<interfaces::ConsensusStrategy>>;

struct ConsensusOptions {
  // A map with at least one entry replaces the built-in strategies and is held, not copied.
  std::shared_ptr<StrategyMap> strategies = nullptr;
  types::ConsensusStrategyType default_ = types::ConsensusStrategyType::MAJORITY_VOTE;
  std::shared_ptr<extensions::OrganizationExtensionRegistry> extensions = nullptr;
  // Absent, 0 or negative: unbounded.
  std::optional<std::int64_t> max_proposals = std::nullopt;
  std::optional<std::int64_t> max_namespaces = std::nullopt;
};

class InMemoryConsensusEngine : public interfaces::ConsensusEngine {
 public:
  explicit InMemoryConsensusEngine(ConsensusOptions options = {});

  // Writes metadata "human_decision" and "decided_by" into the open proposal. ConsensusError
  // "unknown proposal: <id>" when it is not open in the namespace.
  async::Task<void> record_human_decision(std::string proposal_id, std::string decision,
                                          std::string decided_by = "",
                                          interfaces::Tenant tenant = std::nullopt);

  // Each namespace with the ids of its open proposals.
  OrderedMap<std::string, host::TextHashSet> namespaces() const;

  // The strategy `name` resolves to, or null.
  std::shared_ptr<interfaces::ConsensusStrategy> resolve(const std::string& name) const;

  // `vote` without a coroutine frame.
  void cast(interfaces::VotePtr vote, const interfaces::Tenant& tenant = std::nullopt);

 protected:
  async::Task<std::string> do_propose(interfaces::ProposalPtr proposal,
                                      interfaces::Tenant tenant) override;
  async::Task<void> do_vote(interfaces::VotePtr vote, interfaces::Tenant tenant) override;
  async::Task<ConsensusOutcome> do_get_result(std::string proposal_id,
                                              interfaces::Tenant tenant) override;

 private:
  using Proposals = OrderedMap<std::string, interfaces::ProposalPtr>;
  using Ballots = OrderedMap<std::string, interfaces::VotePtr>;
  struct Side {
    host::TextHashMap<Ballots> ballots;
    host::TextHashSet decided;
  };

  interfaces::ProposalPtr open_proposal(const std::string& proposal_id,
                                        const interfaces::Tenant& tenant) const;
  void evict(const interfaces::Tenant& tenant);

  std::string default_;
  std::shared_ptr<extensions::OrganizationExtensionRegistry> extensions_;
  std::int64_t max_proposals_;
  std::optional<std::int64_t> max_namespaces_;
  std::shared_ptr<StrategyMap> strategies_;
  OrderedMap<std::string, Proposals> proposals_;
  host::TextHashMap<Side> sides_;
  host::TextHashSet evicted_warned_;
  host::TextHashSet undecided_warned_;
};

}  // namespace korvel::swarm::consensus
