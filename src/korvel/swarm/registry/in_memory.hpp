// `InMemoryAgentOrganizationRegistry`: the swarm's member organizations in process memory, one
// map per namespace, bounded by two optional caps.
//
// Only `register_` opens a namespace, under the namespace cap (`max_namespaces`, the default
// namespace never counted); a new id in a namespace holding `max_organizations` is refused. Both
// refusals are SwarmCapacityError ("organization namespace" / "organization") and store nothing.
// A descriptor that replaces a stored one of its id in place keeps its id's load (the interface
// counts it): one handed in with load 0, or with the load the library wrote on it, shows the
// counted load, one with a load of its own sets it.
// Namespaces, once opened, stay (also when emptied). A descriptor whose metadata
// "exclusive_capabilities" is present but no list of texts is refused with TypeError naming the
// field, since conflict detection could not read it.
//
//   InMemoryAgentOrganizationRegistry registry({.max_organizations = 100});
//   co_await registry.register_(descriptor, "tenant-a");
//   std::int64_t n = registry.count("tenant-a");
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
  // The synchronous form of `register_`, counted alike. Raises TypeError for a null descriptor
  // and for unreadable "exclusive_capabilities".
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

 private:
  // `store` without counting the registration: what `do_register` does, `register_` counting it.
  void place(interfaces::OrganizationPtr descriptor, const interfaces::Tenant& tenant);

  RegistryLimits limits_;
  OrderedMap<std::string, Organizations> buckets_;
};

}  // namespace korvel::swarm::registry
