#include "korvel/swarm/conflict/in_memory.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/length_prefixed.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/swarm/buckets.hpp"
#include "korvel/swarm/conflict/strategies.hpp"
#include "korvel/swarm/internal/exclusive_claims.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::conflict {

using interfaces::ConflictPtr;
using interfaces::Tenant;
using types::ConflictResolutionError;

namespace {

std::shared_ptr<StrategyMap> built_in_strategies() {
  auto map = std::make_shared<StrategyMap>();
  std::vector<std::shared_ptr<interfaces::ConflictStrategy>> all = {
      std::make_shared<strategies::PriorityStrategy>(),
      std::make_shared<strategies::CapabilityStrategy>(),
      std::make_shared<strategies::ConfidenceStrategy>(),
      std::make_shared<strategies::VotingStrategy>(),
      std::make_shared<strategies::PolicyStrategy>(),
      std::make_shared<strategies::MediationStrategy>(),
      std::make_shared<strategies::HumanStrategy>(),
  };
  for (auto& strategy : all) map->insert_or_assign(strategy->name(), std::move(strategy));
  return map;
}

std::string listing(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += host::repr_string(names[i]);
  }
  return text + "]";
}

// The length prefix keeps two different pairs from sharing a key, whatever the ids hold.
std::string pair_key(const std::string& a, const std::string& b) {
  return host::length_prefixed(a) + b + "\nexclusive_capability";
}

// The same two organizations in either order.
std::string unordered_pair_key(const std::string& a, const std::string& b) {
  return a < b ? pair_key(a, b) : pair_key(b, a);
}

}  // namespace

InMemoryConflictResolver::InMemoryConflictResolver(ResolverOptions options)
    : options_(std::move(options)),
      max_conflicts_(options_.max_conflicts.value_or(0)),
      strategies_(options_.strategies && !options_.strategies->empty() ? options_.strategies
                                                                       : built_in_strategies()) {}

ConflictPtr InMemoryConflictResolver::stored(const std::string& conflict_id,
                                             const Tenant& tenant) const {
  const Bucket empty;
  ConflictPtr found = read_bucket(conflicts_, tenant, empty).get(conflict_id);
  if (!found) throw ConflictResolutionError("unknown conflict: " + conflict_id);
  return found;
}

InMemoryConflictResolver::Bucket& InMemoryConflictResolver::writable(const Tenant& tenant) {
  return open_bucket(conflicts_, tenant, [] { return Bucket{}; },
                     {.max_namespaces = options_.max_namespaces, .resource = "conflict"});
}

void InMemoryConflictResolver::add_conflict(ConflictPtr conflict, const Tenant& tenant) {
  if (!conflict) throw host::TypeError("conflict must not be null");
  writable(tenant).store(std::move(conflict));
  evict(tenant);
}

void InMemoryConflictResolver::evict(const Tenant& tenant) {
  if (max_conflicts_ <= 0) return;
  std::string space = resolve_tenant(tenant);
  Bucket empty;
  Bucket& conflicts = read_bucket(conflicts_, tenant, empty);
  auto over = [&] { return static_cast<std::int64_t>(conflicts.size()) > max_conflicts_; };
  if (!over()) return;
  auto resolutions = resolutions_.find(space);
  std::int64_t evicted = 0;
  while (over()) {
    std::optional<std::string> id = conflicts.evict_oldest_settled();
    if (!id) break;
    if (resolutions != resolutions_.end()) resolutions->second.erase(*id);
    ++evicted;
  }
  auto log = logging::get_named_logger("korvel.swarm.conflict.in_memory");
  if (evicted > 0 && evicted_warned_.insert(space).second) {
    log->warning(host::percent_format(
        "swarm conflict store for namespace %r is over max_conflicts=%d; settled conflicts are "
        "being evicted oldest-first together with their resolution records, and are "
        "unrecoverable",
        {space, max_conflicts_}));
  }
  if (over() && unresolved_warned_.insert(space).second) {
    log->warning(host::percent_format(
        "swarm conflict store holds %d conflicts in namespace %r, over max_conflicts=%d, and "
        "none of the excess is settled \u2014 an open conflict is never evicted, so the cap is "
        "not enforced while they are open",
        {static_cast<std::int64_t>(conflicts.size()), space, max_conflicts_}));
  }
}

async::Task<std::vector<ConflictPtr>> InMemoryConflictResolver::do_get_conflicts(Tenant tenant) {
  Bucket empty;
  std::vector<ConflictPtr> out;
  for (const auto& [id, conflict] : read_bucket(conflicts_, tenant, empty).conflicts()) {
    out.push_back(conflict);
  }
  co_return out;
}

OrderedMap<std::string, host::TextHashSet> InMemoryConflictResolver::namespaces() const {
  OrderedMap<std::string, host::TextHashSet> out;
  for (const auto& [name, conflicts] : conflicts_) {
    auto& ids = out[name];
    for (const auto& [id, conflict] : conflicts.conflicts()) ids.insert(id);
  }
  return out;
}

std::shared_ptr<const types::ConflictResolution> InMemoryConflictResolver::resolution_of(
    const std::string& conflict_id, const Tenant& tenant) const {
  auto space = resolutions_.find(resolve_tenant(tenant));
  if (space == resolutions_.end()) return nullptr;
  auto found = space->second.find(conflict_id);
  return found == space->second.end() ? nullptr : found->second;
}

std::set<std::string> InMemoryConflictResolver::readable_claims(
    const std::string& space, const types::OrganizationDescriptor& organization) {
  try {
    return swarm::internal::exclusive_claims(organization);
  } catch (const host::TypeError& unreadable) {
    // The registry refuses such a member, but a host's own registry, or a change made to a
    // descriptor after it was registered, can still hand one over: it must not stop detection
    // for every other member of the namespace.
    if (unreadable_warned_.insert(host::length_prefixed(space) + organization.organization_id)
            .second) {
      logging::get_named_logger("korvel.swarm.conflict.in_memory")
          ->warning(host::percent_format(
              "swarm conflict detection in namespace %r passes over organization %r: %s",
              {space, organization.organization_id, std::string(unreadable.what())}));
    }
    return {};
  }
}

async::Task<void> InMemoryConflictResolver::detect_exclusive_capabilities(Tenant tenant) {
  std::string space = resolve_tenant(tenant);
  interfaces::OrganizationList orgs =
      co_await options_.registry->list_organizations(std::nullopt, tenant);
  const std::set<std::string> claims_none;
  std::vector<std::set<std::string>> claims;
  claims.reserve(orgs.size());
  for (const auto& org : orgs) claims.push_back(org ? readable_claims(space, *org) : claims_none);
  for (std::size_t i = 0; i < orgs.size(); ++i) {
    if (claims[i].empty()) continue;
    for (std::size_t j = i + 1; j < orgs.size(); ++j) {
      std::vector<std::string> shared;
      std::set_intersection(claims[i].begin(), claims[i].end(), claims[j].begin(), claims[j].end(),
                            std::back_inserter(shared));
      if (shared.empty()) continue;
      const std::string& a = orgs[i]->organization_id;
      const std::string& b = orgs[j]->organization_id;
      std::string key = pair_key(a, b);
      if (seen_[space].contains(key)) continue;
      // Met in the other order (one of them rejoined), the pair may still have its open conflict.
      std::string either_order = unordered_pair_key(a, b);
      Bucket none;
      if (read_bucket(conflicts_, tenant, none).open_detected(either_order)) continue;
      Value names = Value::array();
      for (const auto& name : shared) names.push_back(name);
      auto conflict = std::make_shared<types::Conflict>(
          types::Conflict{.conflict_id = host::uuid4(),
                          .organization_a = a,
                          .organization_b = b,
                          .conflict_type = "exclusive_capability",
                          .description = "both claim " + listing(shared),
                          .metadata = Value{{"capabilities", std::move(names)}}});
      std::string id = conflict->conflict_id;
      Bucket& bucket = writable(tenant);
      bucket.store(std::move(conflict));
      bucket.detected(std::move(either_order), id);
      // Only a stored conflict marks its pair: a refused one is found again next time.
      seen_[space].insert(std::move(key));
    }
  }
}

async::Task<std::vector<ConflictPtr>> InMemoryConflictResolver::do_detect(
    std::optional<std::vector<std::string>> parties, Tenant tenant) {
  if (options_.registry) co_await detect_exclusive_capabilities(tenant);
  std::optional<host::TextHashSet> wanted;
  if (parties) wanted.emplace(parties->begin(), parties->end());
  Bucket empty;
  std::vector<ConflictPtr> open;
  for (const auto& [id, conflict] : read_bucket(conflicts_, tenant, empty).conflicts()) {
    if (conflict->resolution) continue;
    if (wanted && !wanted->contains(conflict->organization_a) &&
        !wanted->contains(conflict->organization_b)) {
      continue;
    }
    open.push_back(conflict);
  }
  co_return open;
}

async::Task<interfaces::ConflictStrategyContext> InMemoryConflictResolver::context_for(
    const types::Conflict& conflict, Tenant tenant) {
  interfaces::ConflictStrategyContext context{.tenant = tenant,
                                              .consensus = options_.consensus,
                                              .agent_runtime = options_.agent_runtime,
                                              .policy = options_.policy};
  if (options_.registry) {
    context.org_a = co_await options_.registry->get(conflict.organization_a, tenant);
    context.org_b = co_await options_.registry->get(conflict.organization_b, tenant);
  }
  co_return context;
}

async::Task<types::ConflictResolution> InMemoryConflictResolver::do_resolve(
    std::string conflict_id, std::string strategy_name, Tenant tenant) {
  ConflictPtr conflict = stored(conflict_id, tenant);
  const auto* strategy = strategies_->get(strategy_name);
  if (!strategy || !*strategy) {
    throw ConflictResolutionError("unknown conflict strategy: " + strategy_name);
  }
  auto chosen = *strategy;
  interfaces::ConflictStrategyContext context = co_await context_for(*conflict, tenant);
  auto outcome = std::make_shared<types::ConflictResolution>(
      co_await chosen->resolve(conflict, std::move(context)));
  resolutions_[resolve_tenant(tenant)].insert_or_assign(conflict_id, outcome);
  const Value* reached = host::find_key(outcome->metadata, "reached");
  if (!reached || host::truthy(*reached)) {
    conflict->resolution = outcome->resolution;
    Bucket none;
    read_bucket(conflicts_, tenant, none).settled(conflict_id);
  }
  if (options_.events) {
    co_await options_.events->emit("swarm.conflict.resolved",
                                   Value{{"conflict_id", conflict_id},
                                         {"strategy", strategy_name},
                                         {"resolution", outcome->resolution}});
  }
  co_return *outcome;
}

async::Task<void> InMemoryConflictResolver::record_human_resolution(std::string conflict_id,
                                                                    std::string decision,
                                                                    std::string resolved_by,
                                                                    Tenant tenant) {
  ConflictPtr conflict = stored(conflict_id, tenant);
  if (!conflict->metadata.is_object()) conflict->metadata = Value::object();
  conflict->metadata["human_resolution"] = std::move(decision);
  conflict->metadata["resolved_by"] = std::move(resolved_by);
  co_return;
}

}  // namespace korvel::swarm::conflict
