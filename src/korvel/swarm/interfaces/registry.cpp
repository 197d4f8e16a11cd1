#include "korvel/swarm/interfaces/registry.hpp"

#include <optional>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/swarm/internal/load_counts.hpp"

namespace korvel::swarm::interfaces {

AgentOrganizationRegistry::AgentOrganizationRegistry()
    : loads_(std::make_shared<internal::LoadCounts>()) {}

AgentOrganizationRegistry::~AgentOrganizationRegistry() = default;

async::Task<void> AgentOrganizationRegistry::register_(OrganizationPtr descriptor, Tenant tenant) {
  if (!descriptor) {
    co_await do_register(std::move(descriptor), std::move(tenant));  // the registry's refusal
    co_return;
  }
  // What the caller handed in decides, not what the registry behind wrote on it meanwhile.
  const std::int64_t given = loads_->handed_in(*descriptor, tenant, descriptor->current_load);
  // Claimed before the registry behind sees it, which may be a registry of the library too. A
  // refusal counts nothing: it lets go of what it claimed, unless a registry of the library
  // behind counted the descriptor meanwhile (and wrote its load there).
  const bool claimed = loads_->claim(*descriptor);
  const std::optional<std::int64_t> written = descriptor->written_load.load;
  const auto refused = [&] {
    if (claimed && descriptor->written_load.load == written) loads_->let_go(*descriptor);
  };
  const async::CancelMark mark;
  try {
    co_await do_register(descriptor, tenant);
  } catch (const async::CancelledError&) {
    // Cut short by its caller, the registration may have landed: it counts. A CancelledError the
    // registry raised on its own is its refusal, as any other error.
    if (mark.caller_cancelled()) {
      loads_->registered(descriptor, tenant, given);
    } else {
      refused();
    }
    throw;
  } catch (...) {
    refused();
    throw;
  }
  loads_->registered(descriptor, tenant, given);
}

async::Task<void> AgentOrganizationRegistry::unregister(std::string organization_id,
                                                        Tenant tenant) {
  // A departure that raised or was cut short may not have happened: the id keeps counting its
  // slots rather than count too few.
  co_await do_unregister(organization_id, tenant);
  loads_->departed(organization_id, tenant);
}

async::Task<OrganizationPtr> AgentOrganizationRegistry::get(std::string organization_id,
                                                            Tenant tenant) {
  OrganizationPtr found = co_await do_get(std::move(organization_id), tenant);
  if (found) show_load(*found, tenant);
  co_return found;
}

async::Task<OrganizationList> AgentOrganizationRegistry::list_organizations(
    std::optional<std::string> domain, Tenant tenant) {
  OrganizationList found = co_await do_list_organizations(std::move(domain), tenant);
  show_loads(found, tenant);
  co_return found;
}

async::Task<OrganizationList> AgentOrganizationRegistry::find_by_domain(std::string domain,
                                                                        Tenant tenant) {
  OrganizationList found = co_await do_find_by_domain(std::move(domain), tenant);
  show_loads(found, tenant);
  co_return found;
}

void AgentOrganizationRegistry::show_load(types::OrganizationDescriptor& descriptor,
                                          const Tenant& tenant) const {
  loads_->show(descriptor, tenant);
}

LoadSlot AgentOrganizationRegistry::take_slot(const OrganizationPtr& descriptor,
                                              const Tenant& tenant) {
  if (!descriptor) throw host::TypeError("descriptor must not be null");
  return LoadSlot(loads_->take(descriptor, tenant));
}

void AgentOrganizationRegistry::count_registration(const OrganizationPtr& descriptor,
                                                   const Tenant& tenant, std::int64_t given) {
  if (!descriptor) throw host::TypeError("descriptor must not be null");
  loads_->registered(descriptor, tenant, loads_->handed_in(*descriptor, tenant, given));
}

void AgentOrganizationRegistry::show_loads(const OrganizationList& found,
                                           const Tenant& tenant) const {
  for (const OrganizationPtr& descriptor : found) {
    if (descriptor) show_load(*descriptor, tenant);
  }
}

}  // namespace korvel::swarm::interfaces
