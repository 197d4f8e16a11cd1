#include "korvel/swarm/interfaces/registry.hpp"

#include <utility>

namespace korvel::swarm::interfaces {

async::Task<void> AgentOrganizationRegistry::register_(OrganizationPtr descriptor, Tenant tenant) {
  if (!descriptor) {
    co_await do_register(std::move(descriptor), std::move(tenant));  // the registry's refusal
    co_return;
  }
  const OrganizationPtr stored = co_await do_get(descriptor->organization_id, tenant);
  co_await do_register(descriptor, std::move(tenant));
  follow_registration(stored, descriptor);
}

async::Task<void> AgentOrganizationRegistry::unregister(std::string organization_id,
                                                        Tenant tenant) {
  co_await do_unregister(organization_id, std::move(tenant));
  handovers_.left(organization_id);
}

async::Task<OrganizationPtr> AgentOrganizationRegistry::do_slot_holder(OrganizationPtr taken_from) {
  co_return handovers_.holder(taken_from);
}

void AgentOrganizationRegistry::follow_registration(const OrganizationPtr& stored,
                                                    const OrganizationPtr& descriptor) {
  handovers_.stored(descriptor);
  // The registry itself decides whether the new descriptor takes the stored one's load over (or
  // the host gave it that load): either way it now counts the stored one's slots, which follow.
  // A replacement counting a load of its own leaves them where they were taken.
  if (stored && stored != descriptor && descriptor->current_load == stored->current_load) {
    handovers_.hand_over(stored, descriptor);
  }
}

}  // namespace korvel::swarm::interfaces
