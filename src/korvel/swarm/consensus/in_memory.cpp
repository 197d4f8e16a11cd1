#include "korvel/swarm/consensus/in_memory.hpp"

#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/swarm/buckets.hpp"
#include "korvel/swarm/consensus/strategies.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::consensus {

using interfaces::ProposalPtr;
using interfaces::Tenant;
using interfaces::VotePtr;
using types::ConsensusError;

namespace {

std::shared_ptr<StrategyMap> built_in_strategies() {
  auto map = std::make_shared<StrategyMap>();
  std::vector<std::shared_ptr<interfaces::ConsensusStrategy>> all = {
      std::make_shared<strategies::MajorityVoteStrategy>(),
      std::make_shared<strategies::WeightedVoteStrategy>(),
      std::make_shared<strategies::ConfidenceStrategy>(),
      std::make_shared<strategies::LeaderStrategy>(),
      std::make_shared<strategies::RuleStrategy>(),
      std::make_shared<strategies::HumanStrategy>(),
      std::make_shared<strategies::TimeoutStrategy>(),
  };
  for (auto& strategy : all) map->insert_or_assign(strategy->name(), std::move(strategy));
  return map;
}

}  // namespace

InMemoryConsensusEngine::InMemoryConsensusEngine(ConsensusOptions options)
    : default_(options.default_.value()),
      extensions_(std::move(options.extensions)),
      max_proposals_(options.max_proposals.value_or(0)),
      max_namespaces_(options.max_namespaces),
      strategies_(options.strategies && !options.strategies->empty() ? std::move(options.strategies)
                                                                     : built_in_strategies()) {}

std::shared_ptr<interfaces::ConsensusStrategy> InMemoryConsensusEngine::resolve(
    const std::string& name) const {
  if (extensions_) {
    if (auto extension = extensions_->get_consensus(name)) return extension;
  }
  const auto* found = strategies_->get(name);
  return found ? *found : nullptr;
}

ProposalPtr InMemoryConsensusEngine::open_proposal(const std::string& proposal_id,
                                                   const Tenant& tenant) const {
  const Proposals empty;
  const auto* found = read_bucket(proposals_, tenant, empty).get(proposal_id);
  if (!found) throw ConsensusError("unknown proposal: " + proposal_id);
  return *found;
}

async::Task<std::string> InMemoryConsensusEngine::do_propose(ProposalPtr proposal, Tenant tenant) {
  if (!proposal) throw host::TypeError("proposal must not be null");
  Proposals& open = open_bucket(proposals_, tenant, [] { return Proposals{}; },
                                {.max_namespaces = max_namespaces_, .resource = "proposal"});
  open.try_emplace(proposal->proposal_id, proposal);
  sides_[resolve_tenant(tenant)].ballots.try_emplace(proposal->proposal_id);
  evict(tenant);
  co_return proposal->proposal_id;
}

void InMemoryConsensusEngine::cast(VotePtr vote, const Tenant& tenant) {
  if (!vote) throw host::TypeError("vote must not be null");
  auto side = sides_.find(resolve_tenant(tenant));
  Ballots* ballots = nullptr;
  if (side != sides_.end()) {
    auto found = side->second.ballots.find(vote->proposal_id);
    if (found != side->second.ballots.end()) ballots = &found->second;
  }
  if (!ballots) throw ConsensusError("unknown proposal: " + vote->proposal_id);
  if (vote->organization_id.empty()) {
    throw ConsensusError("vote on " + vote->proposal_id + " requires an organization_id");
  }
  // Erase and insert: the organization's latest ballot goes last.
  if (ballots->contains(vote->organization_id)) ballots->erase(vote->organization_id);
  std::string voter = vote->organization_id;
  ballots->try_emplace(std::move(voter), std::move(vote));
}

async::Task<void> InMemoryConsensusEngine::do_vote(VotePtr vote, Tenant tenant) {
  cast(std::move(vote), tenant);
  co_return;
}

async::Task<ConsensusOutcome> InMemoryConsensusEngine::do_get_result(std::string proposal_id,
                                                                     Tenant tenant) {
  ProposalPtr proposal = open_proposal(proposal_id, tenant);
  std::string name = default_;
  if (const Value* named = host::find_key(proposal->metadata, "consensus_strategy")) {
    name = host::str_form(*named);
  }
  auto strategy = resolve(name);
  if (!strategy) throw ConsensusError("unknown consensus strategy: " + name);
  std::string space = resolve_tenant(tenant);
  std::vector<VotePtr> votes;
  if (auto side = sides_.find(space); side != sides_.end()) {
    if (auto found = side->second.ballots.find(proposal_id); found != side->second.ballots.end()) {
      votes.reserve(found->second.size());
      for (const auto& [voter, vote] : found->second) votes.push_back(vote);
    }
  }
  ConsensusOutcome outcome = co_await strategy->decide(proposal, std::move(votes));
  if (outcome.reached && max_proposals_ != 0) sides_[space].decided.insert(proposal_id);
  co_return outcome;
}

async::Task<void> InMemoryConsensusEngine::record_human_decision(std::string proposal_id,
                                                                 std::string decision,
                                                                 std::string decided_by,
                                                                 Tenant tenant) {
  ProposalPtr proposal = open_proposal(proposal_id, tenant);
  if (!proposal->metadata.is_object()) proposal->metadata = Value::object();
  proposal->metadata["human_decision"] = std::move(decision);
  proposal->metadata["decided_by"] = std::move(decided_by);
  co_return;
}

void InMemoryConsensusEngine::evict(const Tenant& tenant) {
  if (max_proposals_ <= 0) return;
  std::string space = resolve_tenant(tenant);
  Proposals empty;
  Proposals& open = read_bucket(proposals_, tenant, empty);
  auto over = [&] { return static_cast<std::int64_t>(open.size()) > max_proposals_; };
  if (!over()) return;
  Side& side = sides_[space];
  std::int64_t evicted = 0;
  for (auto it = open.begin(); it != open.end() && over();) {
    if (!side.decided.contains(it->first)) {
      ++it;
      continue;
    }
    side.ballots.erase(it->first);
    side.decided.erase(it->first);
    it = open.erase(it);
    ++evicted;
  }
  auto log = logging::get_named_logger("korvel.swarm.consensus.in_memory");
  if (evicted > 0 && evicted_warned_.insert(space).second) {
    log->warning(host::percent_format(
        "swarm consensus store for namespace %r is over max_proposals=%d; decided proposals are "
        "being evicted oldest-first and their tallies are unrecoverable \u2014 a later get_result "
        "for one of them now raises 'unknown proposal'",
        {space, max_proposals_}));
  }
  if (over() && undecided_warned_.insert(space).second) {
    log->warning(host::percent_format(
        "swarm consensus store holds %d proposals in namespace %r, over max_proposals=%d, and "
        "none of the excess has been decided \u2014 undecided proposals are never evicted, so the "
        "cap is not enforced while they are open",
        {static_cast<std::int64_t>(open.size()), space, max_proposals_}));
  }
}

OrderedMap<std::string, host::TextHashSet> InMemoryConsensusEngine::namespaces() const {
  OrderedMap<std::string, host::TextHashSet> out;
  for (const auto& [name, open] : proposals_) {
    auto& ids = out[name];
    for (const auto& [id, proposal] : open) ids.insert(id);
  }
  return out;
}

}  // namespace korvel::swarm::consensus
