// `InMemoryAgentOrganizationRegistry`: the swarm's member organizations in process memory, one
// map per namespace, bounded by two optional caps.
//
// Only `register_` opens a namespace, under the namespace cap (`max_namespaces`, the default
// namespace never counted); a new id in a namespace holding `max_organizations` is refused. Both
// refusals are SwarmCapacityError ("organization namespace" / "organization") and store nothing.
// A descriptor that replaces a stored one of its id takes over its load slots (and, when its own
// load is 0, the stored load), so `slot_holder` of the replaced one answers the replacement.
// Namespaces, once opened, stay (also when emptied). A descriptor whose metadata
// "exclusive_capabilities" is present but no list of texts is refused with TypeError naming the
// field, since conflict detection could not read it.
//
//   InMemoryAgentOrganizationRegistry registry({.max_organizations = 100});
//   co_await registry.register_(descriptor, "tenant-a");
//   std::int64_t n = registry.count("tenant-a");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/swarm/interfaces/registry.hpp"

namespace korvel::swarm::registry {

struct RegistryLimits {
  // Absent or 0: unbounded.
  std::optional<std::int64_t> max_organizations = std::nullopt;
  std::optional<std::int64_t> max_namespaces = std::nullopt;
};

class InMemoryAgentOrganizationRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  using Organizations = OrderedMap<std::string, interfaces::OrganizationPtr>;

  explicit InMemoryAgentOrganizationRegistry(RegistryLimits limits = {});

  // Each opened namespace, in opening order, with a copy of its map (the descriptors shared).
  OrderedMap<std::string, Organizations> namespaces() const;
  // The namespace's number of members; 0 for one never opened.
  std::int64_t count(const interfaces::Tenant& tenant = std::nullopt) const;

  // The synchronous forms of the contract's reads (no coroutine frame).
  interfaces::OrganizationPtr find(const std::string& organization_id,
                                   const interfaces::Tenant& tenant = std::nullopt) const;
  interfaces::OrganizationList members(const std::optional<std::string>& domain = std::nullopt,
                                       const interfaces::Tenant& tenant = std::nullopt) const;
  // Raises TypeError for a null descriptor and for unreadable "exclusive_capabilities".
  void store(interfaces::OrganizationPtr descriptor,
             const interfaces::Tenant& tenant = std::nullopt);

 protected:
  async::Task<void> do_register(interfaces::OrganizationPtr descriptor,
                                interfaces::Tenant tenant) override;
  async::Task<void> do_unregister(std::string organization_id, interfaces::Tenant tenant) override;
  async::Task<interfaces::OrganizationPtr> do_get(std::string organization_id,
                                                  interfaces::Tenant tenant) override;
  async::Task<interfaces::OrganizationList> do_list_organizations(
      std::optional<std::string> domain, interfaces::Tenant tenant) override;
  async::Task<interfaces::OrganizationList> do_find_by_domain(std::string domain,
                                                              interfaces::Tenant tenant) override;
  async::Task<interfaces::OrganizationPtr> do_slot_holder(
      interfaces::OrganizationPtr taken_from) override;

 private:
  // A descriptor replaced in place and the one that took its slots over. Neither is held: the
  // entry serves only while someone (an open assignment) still holds the replaced descriptor.
  struct Handover {
    std::weak_ptr<types::OrganizationDescriptor> replaced;
    std::weak_ptr<types::OrganizationDescriptor> by;
  };

  using Handovers = std::vector<Handover>;

  void hand_over(const interfaces::OrganizationPtr& replaced,
                 const interfaces::OrganizationPtr& by);
  // Drops the entries of `organization_id` that serve no one (and, with `stored`, the one of that
  // descriptor, which carries its slots itself again), and the id's list once it is empty.
  void prune(const std::string& organization_id,
             const types::OrganizationDescriptor* stored = nullptr);
  // Prunes every id once the lists have doubled since the last time, so an id that is never
  // registered or unregistered again keeps no entries for long.
  void prune_all_when_grown();

  RegistryLimits limits_;
  OrderedMap<std::string, Organizations> buckets_;
  // Per organization id (in every namespace), each entry naming the latest holder of a replaced
  // descriptor's slots: a re-registration reads only the entries of its own id.
  host::HashMap<std::string, Handovers> handovers_;
  // The ids holding entries after the last pruning of them all.
  std::size_t pruned_ids_ = 0;
};

}  // namespace korvel::swarm::registry
