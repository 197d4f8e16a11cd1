// `AgentOrganizationRegistry`: the swarm's directory of member organizations, per namespace.
//
// Registering an id again replaces its descriptor; unknown ids are no error. Reads hand out the
// stored descriptors themselves, so a change made through one is a change of the registry.
// The load slots of the members are counted here, whatever registry stands behind the interface:
// per namespace, one count per registration of an id. The load of an id is its count alone: the
// load its registration set, with the slots taken since and not given back. The count is written
// as `current_load` on every descriptor the reads hand out (and on the one a registration or a
// take was given), and never read back from a descriptor: the one way a host sets a load is the
// descriptor it hands to a registration. A registration handed a load sets the count, one handed
// 0 carries it over (a replacement in place keeps its load); a `current_load` the library wrote
// and the descriptor still shows, or one equal to the id's count as the registration begins (a
// copy of what a read showed, through any form), is no load handed in. A departure takes the count
// away from the id; its slots still out come back to it and to nothing else, and the id's next
// registration starts from what it is handed. A slot belongs to the count it was taken from,
// whatever records, namespaces or registrations its id has had since. Taking and giving back a slot
// never wait and never ask the registry behind: a slot is back the moment it is given back. A
// registration or departure counts once the registry's call returns; a registration cut short by
// its caller counts too (the registry may have stored it), one that raised counts nothing, and a
// departure that raised or was cut short counts nothing (the id keeps counting its slots rather
// than count too few). What the count keeps follows what is live: it holds no descriptor alive, a
// departed count lasts as long as its slots out, and the count of an id whose registered descriptor
// is gone (a registry that let it lapse) goes once no slot of it is out.
//
//   co_await registry->register_(std::make_shared<types::OrganizationDescriptor>(
//       types::OrganizationDescriptor{.organization_id = "acme", .domain = "search"}));
//   auto found = co_await registry->get("acme");                 // the stored descriptor
//   auto all = co_await registry->list_organizations();
//   LoadSlot slot = registry->take_slot(found, std::nullopt);    // found->current_load == 1
//   slot.give_back();                                            // found->current_load == 0
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/swarm/interfaces/load_slot.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::internal {
class LoadCounts;
}  // namespace korvel::swarm::internal

namespace korvel::swarm::interfaces {

using OrganizationPtr = std::shared_ptr<types::OrganizationDescriptor>;
using OrganizationList = std::vector<OrganizationPtr>;

class AgentOrganizationRegistry {
 public:
  AgentOrganizationRegistry();
  virtual ~AgentOrganizationRegistry();

  // Makes `descriptor` the member of its id; may refuse with a SwarmError. Once the registry
  // returned (or the call was cut short after it began), `descriptor` shows its id's load: the
  // load it was handed in with when that is not 0 (nor the load the library wrote on it, nor the
  // one its id counts as the call begins), else the one counted so far.
  async::Task<void> register_(OrganizationPtr descriptor, Tenant tenant = std::nullopt);
  // Once the registry returned, the id's slots still out no longer count for it in `tenant`'s
  // namespace.
  async::Task<void> unregister(std::string organization_id, Tenant tenant = std::nullopt);
  // The stored descriptor, or null.
  async::Task<OrganizationPtr> get(std::string organization_id, Tenant tenant = std::nullopt);
  // Every member, or those of `domain` when given, in registration order.
  async::Task<OrganizationList> list_organizations(std::optional<std::string> domain = std::nullopt,
                                                   Tenant tenant = std::nullopt);
  async::Task<OrganizationList> find_by_domain(std::string domain, Tenant tenant = std::nullopt);

  // Sets `descriptor.current_load` to the load counted for its id in `tenant`'s namespace: the
  // slots taken since its registration, and the load it was registered with; 0 for an id counting
  // none (a registry filled by the host's own means counts its loads with `count_registration`).
  // Never waits. The namespace is named by the caller (std::nullopt: the default one), since a
  // descriptor does not say which namespace it was listed in.
  void show_load(types::OrganizationDescriptor& descriptor, const Tenant& tenant) const;
  // Takes one load slot of `descriptor`'s id in `tenant`'s namespace at once: the id's count
  // rises by one (for an id counting none, from 0), shown on `descriptor` and on the descriptor
  // its registration was given. Checks nothing: whether the id may take
  // another task is the caller's to judge (`show_load` first). TypeError for a null descriptor.
  LoadSlot take_slot(const OrganizationPtr& descriptor, const Tenant& tenant);

 protected:
  virtual async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) = 0;
  virtual async::Task<void> do_unregister(std::string organization_id, Tenant tenant) = 0;
  virtual async::Task<OrganizationPtr> do_get(std::string organization_id, Tenant tenant) = 0;
  virtual async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                              Tenant tenant) = 0;
  virtual async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) = 0;

  // Counts a registration of `descriptor`, handed in with load `given`, that the registry stored
  // by a road of its own besides `register_` (a synchronous form, or a directory filled from the
  // host's own store); `descriptor` then shows its id's load. A `given` that is the load the
  // library wrote on `descriptor`, still shown there, or the one its id counts now, is none.
  // TypeError for a null descriptor.
  void count_registration(const OrganizationPtr& descriptor, const Tenant& tenant,
                          std::int64_t given);

 private:
  // Each descriptor of `found` shows its id's load in `tenant`'s namespace.
  void show_loads(const OrganizationList& found, const Tenant& tenant) const;

  // Shared with the slots taken, which may outlive the registry.
  std::shared_ptr<internal::LoadCounts> loads_;
};

}  // namespace korvel::swarm::interfaces
