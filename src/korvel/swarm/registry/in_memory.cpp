#include "korvel/swarm/registry/in_memory.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/swarm/buckets.hpp"
#include "korvel/swarm/internal/exclusive_claims.hpp"

namespace korvel::swarm::registry {

using interfaces::OrganizationList;
using interfaces::OrganizationPtr;
using interfaces::Tenant;

InMemoryAgentOrganizationRegistry::InMemoryAgentOrganizationRegistry(RegistryLimits limits)
    : limits_(limits) {}

OrderedMap<std::string, InMemoryAgentOrganizationRegistry::Organizations>
InMemoryAgentOrganizationRegistry::namespaces() const {
  return buckets_;
}

std::int64_t InMemoryAgentOrganizationRegistry::count(const Tenant& tenant) const {
  const Organizations empty;
  return static_cast<std::int64_t>(read_bucket(buckets_, tenant, empty).size());
}

OrganizationPtr InMemoryAgentOrganizationRegistry::find(const std::string& organization_id,
                                                        const Tenant& tenant) const {
  const Organizations empty;
  const auto* found = read_bucket(buckets_, tenant, empty).get(organization_id);
  return found ? *found : nullptr;
}

OrganizationList InMemoryAgentOrganizationRegistry::members(
    const std::optional<std::string>& domain, const Tenant& tenant) const {
  const Organizations empty;
  OrganizationList out;
  for (const auto& [id, descriptor] : read_bucket(buckets_, tenant, empty)) {
    if (!domain || descriptor->domain == *domain) out.push_back(descriptor);
  }
  return out;
}

void InMemoryAgentOrganizationRegistry::store(OrganizationPtr descriptor, const Tenant& tenant) {
  if (!descriptor) throw host::TypeError("descriptor must not be null");
  const std::int64_t given = descriptor->current_load;
  place(descriptor, tenant);
  count_registration(descriptor, tenant, given);
}

void InMemoryAgentOrganizationRegistry::place(OrganizationPtr descriptor, const Tenant& tenant) {
  if (!descriptor) throw host::TypeError("descriptor must not be null");
  // Conflict detection reads every member's claims: one it cannot read would stop it for the
  // whole namespace, so it is refused here, before anything is stored.
  internal::exclusive_claims(*descriptor);
  Organizations& organizations =
      open_bucket(buckets_, tenant, [] { return Organizations{}; },
                  {.max_namespaces = limits_.max_namespaces, .resource = "organization"});
  OrganizationPtr* stored = organizations.get(descriptor->organization_id);
  std::int64_t cap = limits_.max_organizations.value_or(0);
  if (!stored && cap != 0 && static_cast<std::int64_t>(organizations.size()) >= cap) {
    throw types::SwarmCapacityError("organization", cap);
  }
  if (stored) {
    *stored = std::move(descriptor);
    return;
  }
  std::string id = descriptor->organization_id;
  organizations.try_emplace(std::move(id), std::move(descriptor));
}

async::Task<void> InMemoryAgentOrganizationRegistry::do_register(OrganizationPtr descriptor,
                                                                 Tenant tenant) {
  place(std::move(descriptor), tenant);
  co_return;
}

async::Task<void> InMemoryAgentOrganizationRegistry::do_unregister(std::string organization_id,
                                                                   Tenant tenant) {
  Organizations empty;
  read_bucket(buckets_, tenant, empty).erase(organization_id);
  co_return;
}

async::Task<OrganizationPtr> InMemoryAgentOrganizationRegistry::do_get(std::string organization_id,
                                                                       Tenant tenant) {
  co_return find(organization_id, tenant);
}

async::Task<OrganizationList> InMemoryAgentOrganizationRegistry::do_list_organizations(
    std::optional<std::string> domain, Tenant tenant) {
  co_return members(domain, tenant);
}

async::Task<OrganizationList> InMemoryAgentOrganizationRegistry::do_find_by_domain(
    std::string domain, Tenant tenant) {
  co_return members(domain, tenant);
}

}  // namespace korvel::swarm::registry
