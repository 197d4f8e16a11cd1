// `AgentOrganizationRegistry`: the swarm's directory of member organizations, per namespace.
//
// Registering an id again replaces its descriptor; unknown ids are no error. Reads hand out the
// stored descriptors themselves, so a change made through one is a change of the registry.
// `slot_holder` says where the load slots taken from a descriptor went, for a registry whose
// re-registration hands a replaced descriptor's load over to its replacement.
//
//   co_await registry->register_(std::make_shared<types::OrganizationDescriptor>(
//       types::OrganizationDescriptor{.organization_id = "acme", .domain = "search"}));
//   auto found = co_await registry->get("acme");                 // the stored descriptor
//   auto all = co_await registry->list_organizations();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

using OrganizationPtr = std::shared_ptr<types::OrganizationDescriptor>;
using OrganizationList = std::vector<OrganizationPtr>;

class AgentOrganizationRegistry {
 public:
  virtual ~AgentOrganizationRegistry() = default;

  // Makes `descriptor` the member of its id; may refuse with a SwarmError.
  async::Task<void> register_(OrganizationPtr descriptor, Tenant tenant = std::nullopt) {
    return do_register(std::move(descriptor), std::move(tenant));
  }
  async::Task<void> unregister(std::string organization_id, Tenant tenant = std::nullopt) {
    return do_unregister(std::move(organization_id), std::move(tenant));
  }
  // The stored descriptor, or null.
  async::Task<OrganizationPtr> get(std::string organization_id, Tenant tenant = std::nullopt) {
    return do_get(std::move(organization_id), std::move(tenant));
  }
  // Every member, or those of `domain` when given, in registration order.
  async::Task<OrganizationList> list_organizations(std::optional<std::string> domain = std::nullopt,
                                                   Tenant tenant = std::nullopt) {
    return do_list_organizations(std::move(domain), std::move(tenant));
  }
  async::Task<OrganizationList> find_by_domain(std::string domain, Tenant tenant = std::nullopt) {
    return do_find_by_domain(std::move(domain), std::move(tenant));
  }
  // The descriptor that now carries the load slots taken from `taken_from`, one this registry
  // handed out: the descriptor that replaced it in place when that one took its load over, else
  // `taken_from` itself. After an unregister the slots stay where they were taken: a descriptor
  // registered afresh counts only its own.
  async::Task<OrganizationPtr> slot_holder(OrganizationPtr taken_from) {
    return do_slot_holder(std::move(taken_from));
  }

 protected:
  virtual async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) = 0;
  virtual async::Task<void> do_unregister(std::string organization_id, Tenant tenant) = 0;
  virtual async::Task<OrganizationPtr> do_get(std::string organization_id, Tenant tenant) = 0;
  virtual async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                              Tenant tenant) = 0;
  virtual async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) = 0;
  // A registry that never hands a load over leaves every slot where it was taken.
  virtual async::Task<OrganizationPtr> do_slot_holder(OrganizationPtr taken_from) {
    co_return taken_from;
  }
};

}  // namespace korvel::swarm::interfaces
