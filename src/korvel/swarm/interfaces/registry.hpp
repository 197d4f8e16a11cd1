// `AgentOrganizationRegistry`: the swarm's directory of member organizations, per namespace.
//
// Registering an id again replaces its descriptor; unknown ids are no error. Reads hand out the
// stored descriptors themselves, so a change made through one is a change of the registry.
// A registration that replaces the stored descriptor of its id in place and leaves the new one
// with a load (the stored `current_load` carried over by the registry, or one the host gave it)
// hands the stored descriptor's load slots on as well; a replacement left with load 0 while the
// stored one counts slots takes none: `slot_holder` follows them for the task
// distributor, whatever the registry behind the interface, since `register_` and `unregister`
// see every registration and every departure. The registrations, departures and slot look-ups
// of one id take turns while any of them is under way, so the loads compared stay put however
// long the registry behind takes (the distributor takes or gives a slot back right after its
// look-up). Nothing of a call goes on once its caller gave up: what a registration cut short
// after it reached the registry leaves undone (reading back what the registry stored), the
// id's next turn does first.
//
//   co_await registry->register_(std::make_shared<types::OrganizationDescriptor>(
//       types::OrganizationDescriptor{.organization_id = "acme", .domain = "search"}));
//   auto found = co_await registry->get("acme");                 // the stored descriptor
//   auto all = co_await registry->list_organizations();
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/lock.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/internal/slot_handovers.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

using OrganizationPtr = std::shared_ptr<types::OrganizationDescriptor>;
using OrganizationList = std::vector<OrganizationPtr>;

class AgentOrganizationRegistry {
 public:
  virtual ~AgentOrganizationRegistry() = default;

  // Makes `descriptor` the member of its id; may refuse with a SwarmError. Reads the stored
  // descriptor of the id before and after the registration (`get`), so the slots a replacement
  // takes over follow the descriptor the registry holds (a copy of `descriptor`, say), also when
  // the registration raised after the registry stored it; one that returned but cannot be read
  // back follows the descriptor handed in. One cancelled after it reached the registry is read
  // back by the id's next registration or slot look-up, before anything else (a read that
  // raises then fails the look-up, which needs it, and not the registration).
  async::Task<void> register_(OrganizationPtr descriptor, Tenant tenant = std::nullopt);
  async::Task<void> unregister(std::string organization_id, Tenant tenant = std::nullopt);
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
  async::Task<OrganizationPtr> slot_holder(OrganizationPtr taken_from);
  // For a caller that could not wait for `slot_holder` to the end (its own caller gave up):
  // gives one load slot taken from `taken_from` back to the descriptor then carrying it, as
  // `slot_holder` answers it from the registrations `register_` saw. Never waits: at once when
  // nothing of the id is under way, else as the registration, departure or look-up under way
  // ends (once a registration cut short has been read back).
  void give_slot_back(OrganizationPtr taken_from);

 protected:
  virtual async::Task<void> do_register(OrganizationPtr descriptor, Tenant tenant) = 0;
  virtual async::Task<void> do_unregister(std::string organization_id, Tenant tenant) = 0;
  virtual async::Task<OrganizationPtr> do_get(std::string organization_id, Tenant tenant) = 0;
  virtual async::Task<OrganizationList> do_list_organizations(std::optional<std::string> domain,
                                                              Tenant tenant) = 0;
  virtual async::Task<OrganizationList> do_find_by_domain(std::string domain, Tenant tenant) = 0;
  // Answered from the registrations and departures `register_` and `unregister` saw.
  virtual async::Task<OrganizationPtr> do_slot_holder(OrganizationPtr taken_from);

  // Follows a registration of `descriptor` that found `stored` under its id beforehand (null:
  // none). `register_` calls it; a registry with a registration road of its own besides
  // `register_` calls it there.
  void follow_registration(const OrganizationPtr& stored, const OrganizationPtr& descriptor);

 private:
  // The turns of one id, while anyone takes or awaits one.
  struct Turns {
    async::Lock lock;
    std::size_t takers = 0;
  };
  // A registration cut short before it was read back: its namespace, and the descriptor the id
  // held there before (the slots that may follow).
  struct ReadBack {
    Tenant tenant;
    OrganizationPtr stored;
  };
  // What callers that gave up left of an id for its next turn.
  struct Unsettled {
    std::vector<ReadBack> read_backs;  // one per namespace at most
    // Slots given back, each by the descriptor it was taken from: freed once no read-back is
    // owed, as a turn ends.
    std::vector<OrganizationPtr> slots;
  };
  // Counts a taker of `organization_id`'s turns for its lifetime; holds the turn once taken.
  class Taker;
  // Owes the read-back of a registration that is cut short.
  class ReadBackOwed;

  // Reads what the registry holds for each registration of `organization_id` cut short, and
  // follows its slots there. Under the id's turn. A read that raises leaves its read-back owed,
  // and raises when `failed_read_raises`.
  async::Task<void> settle(std::string organization_id, bool failed_read_raises);
  void owe_read_back(const std::string& organization_id, const Tenant& tenant,
                     const OrganizationPtr& stored);
  // Frees the slots given back for the id unless a read-back is owed.
  void free_slots_given_back(const std::string& organization_id);

  internal::SlotHandovers handovers_;
  host::HashMap<std::string, std::shared_ptr<Turns>> turns_;
  host::HashMap<std::string, Unsettled> unsettled_;
};

}  // namespace korvel::swarm::interfaces
