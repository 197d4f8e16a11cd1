#include "korvel/swarm/registry/in_memory.hpp"

#include <vector>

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
  // Stored, a descriptor carries its own slots, whatever it handed over before.
  prune(descriptor->organization_id, descriptor.get());
  if (stored) {
    // A re-registration must not lose the load the distributor counts on the stored record.
    if (descriptor->current_load == 0) descriptor->current_load = (*stored)->current_load;
    if (*stored != descriptor) hand_over(*stored, descriptor);
    *stored = std::move(descriptor);
    return;
  }
  std::string id = descriptor->organization_id;
  organizations.try_emplace(std::move(id), std::move(descriptor));
}

void InMemoryAgentOrganizationRegistry::hand_over(const OrganizationPtr& replaced,
                                                  const OrganizationPtr& by) {
  // Slots handed to `replaced` before move on with its own, so every entry names the latest
  // holder. `store` has just pruned the id's entries.
  Handovers& entries = handovers_[by->organization_id];
  for (Handover& handover : entries) {
    if (handover.by.lock() == replaced) handover.by = by;
  }
  entries.push_back(Handover{.replaced = replaced, .by = by});
  prune_all_when_grown();
}

void InMemoryAgentOrganizationRegistry::prune(const std::string& organization_id,
                                              const types::OrganizationDescriptor* stored) {
  auto found = handovers_.find(organization_id);
  if (found == handovers_.end()) return;
  std::erase_if(found->second, [stored](const Handover& handover) {
    const OrganizationPtr replaced = handover.replaced.lock();
    return !replaced || replaced.get() == stored || handover.by.expired();
  });
  if (found->second.empty()) handovers_.erase(found);
}

void InMemoryAgentOrganizationRegistry::prune_all_when_grown() {
  if (handovers_.size() <= 2 * pruned_ids_ + 16) return;
  std::vector<std::string> ids;
  ids.reserve(handovers_.size());
  for (const auto& [id, entries] : handovers_) ids.push_back(id);
  for (const std::string& id : ids) prune(id);
  pruned_ids_ = handovers_.size();
}

async::Task<OrganizationPtr> InMemoryAgentOrganizationRegistry::do_slot_holder(
    OrganizationPtr taken_from) {
  if (!taken_from) co_return taken_from;
  auto found = handovers_.find(taken_from->organization_id);
  if (found != handovers_.end()) {
    for (const Handover& handover : found->second) {
      // An entry left by a descriptor that is gone, whose address `taken_from` now has, is no
      // handover.
      if (handover.replaced.lock() != taken_from) continue;
      if (OrganizationPtr by = handover.by.lock()) co_return by;
    }
  }
  co_return taken_from;
}

async::Task<void> InMemoryAgentOrganizationRegistry::do_register(OrganizationPtr descriptor,
                                                                 Tenant tenant) {
  store(std::move(descriptor), tenant);
  co_return;
}

async::Task<void> InMemoryAgentOrganizationRegistry::do_unregister(std::string organization_id,
                                                                   Tenant tenant) {
  Organizations empty;
  read_bucket(buckets_, tenant, empty).erase(organization_id);
  prune(organization_id);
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
