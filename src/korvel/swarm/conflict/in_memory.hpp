// `InMemoryConflictResolver`: conflicts between member organizations per namespace, detected
// from exclusive capability claims, settled by one of seven strategies.
//
// Detection pairs organizations of the registry (in listing order) whose metadata
// "exclusive_capabilities" overlap, once per ordered pair and namespace, and never while the
// namespace holds an open conflict it detected for the same two organizations in either order
// (a member that left and rejoined is listed in another order). `resolve` runs the named
// strategy with a context of the collaborators and both parties' descriptors, records the
// resolution, settles the conflict unless the outcome's metadata "reached" is false, and emits
// "swarm.conflict.resolved". With `max_conflicts` set (positive), `add_conflict` evicts settled
// conflicts (those settled by `resolve`, or stored already settled: a resolution written into a
// stored record by its holder is not noticed) oldest first until the namespace is back within
// the bound; open ones stay. Two once-per-namespace warnings go to
// "korvel.swarm.conflict.in_memory", and one per member whose "exclusive_capabilities"
// detection cannot read (it claims nothing then).
//
//   InMemoryConflictResolver resolver({.registry = registry, .policy = policy});
//   auto open = co_await resolver.detect();
//   auto outcome = co_await resolver.resolve(open[0]->conflict_id, "priority");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "korvel/events/emitter.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/swarm/conflict/internal/conflict_bucket.hpp"
#include "korvel/swarm/interfaces/conflict.hpp"

namespace korvel::swarm::conflict {

using StrategyMap = OrderedMap<std::string, std::shared_ptr<interfaces::ConflictStrategy>>;

struct ResolverOptions {
  std::shared_ptr<interfaces::AgentOrganizationRegistry> registry = nullptr;
  std::shared_ptr<interfaces::ConsensusEngine> consensus = nullptr;
  std::shared_ptr<runtime::agent::AgentRuntimeInterface> agent_runtime = nullptr;
  std::shared_ptr<interfaces::PolicyManager> policy = nullptr;
  std::shared_ptr<events::EventEmitter> events = nullptr;
  // A map with at least one entry replaces the built-in strategies and is held, not copied.
  std::shared_ptr<StrategyMap> strategies = nullptr;
  // Absent, 0 or negative: unbounded.
  std::optional<std::int64_t> max_conflicts = std::nullopt;
  std::optional<std::int64_t> max_namespaces = std::nullopt;
};

class InMemoryConflictResolver : public interfaces::ConflictResolver {
 public:
  explicit InMemoryConflictResolver(ResolverOptions options = {});

  // Stores `conflict` under its id (replacing in place), then evicts over the cap.
  // SwarmCapacityError("conflict namespace", limit) for a new namespace beyond the cap.
  void add_conflict(interfaces::ConflictPtr conflict,
                    const interfaces::Tenant& tenant = std::nullopt);
  // Writes metadata "human_resolution" and "resolved_by"; the conflict stays open until it is
  // resolved with "human". ConflictResolutionError "unknown conflict: <id>".
  async::Task<void> record_human_resolution(std::string conflict_id, std::string decision,
                                            std::string resolved_by,
                                            interfaces::Tenant tenant = std::nullopt);
  // Each namespace with the ids of its stored conflicts.
  OrderedMap<std::string, host::TextHashSet> namespaces() const;
  // The latest resolution recorded for the conflict, or null.
  std::shared_ptr<const types::ConflictResolution> resolution_of(
      const std::string& conflict_id, const interfaces::Tenant& tenant = std::nullopt) const;

 protected:
  async::Task<std::vector<interfaces::ConflictPtr>> do_detect(
      std::optional<std::vector<std::string>> parties, interfaces::Tenant tenant) override;
  async::Task<types::ConflictResolution> do_resolve(std::string conflict_id, std::string strategy,
                                                    interfaces::Tenant tenant) override;
  async::Task<std::vector<interfaces::ConflictPtr>> do_get_conflicts(
      interfaces::Tenant tenant) override;

 private:
  using Bucket = internal::ConflictBucket;

  async::Task<void> detect_exclusive_capabilities(interfaces::Tenant tenant);
  // The member's claims, or none (with a warning, once per namespace and member) when they
  // cannot be read.
  std::set<std::string> readable_claims(const std::string& space,
                                        const types::OrganizationDescriptor& organization);
  async::Task<interfaces::ConflictStrategyContext> context_for(const types::Conflict& conflict,
                                                               interfaces::Tenant tenant);
  interfaces::ConflictPtr stored(const std::string& conflict_id,
                                 const interfaces::Tenant& tenant) const;
  void evict(const interfaces::Tenant& tenant);
  // The namespace's bucket, opened under the namespace cap when it is new.
  Bucket& writable(const interfaces::Tenant& tenant);

  ResolverOptions options_;
  std::int64_t max_conflicts_;
  std::shared_ptr<StrategyMap> strategies_;
  OrderedMap<std::string, Bucket> conflicts_;
  host::TextHashMap<host::TextHashMap<std::shared_ptr<types::ConflictResolution>>> resolutions_;
  // Per namespace, the ordered pairs detection has recorded.
  host::TextHashMap<host::TextHashSet> seen_;
  host::TextHashSet evicted_warned_;
  host::TextHashSet unresolved_warned_;
  // Namespace and organization of each member whose claims detection could not read.
  host::TextHashSet unreadable_warned_;
};

}  // namespace korvel::swarm::conflict
