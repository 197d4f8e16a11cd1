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
// look-up). Nothing of a registration goes on once its caller gave up: what one cut short after
// it reached the registry leaves undone (reading back what the registry stored), the id's next
// turn in that namespace does first. A slot whose completion was cut short goes back where the
// registry then answers, asked by a step of its own that holds the registry and waits for no
// one's turn (`give_slot_back`).
//
//   co_await registry->register_(std::make_shared<types::OrganizationDescriptor>(
//       types::OrganizationDescriptor{.organization_id = "acme", .domain = "search"}));
//   auto found = co_await registry->get("acme");                 // the stored descriptor
//   auto all = co_await registry->list_organizations();
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
  // back by the id's next registration or slot look-up in that namespace, before anything else
  // (a read that raises then fails the look-up, which needs it, and not the registration); while
  // it is owed, later ones cut short there add nothing, since its read follows them all.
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
  // The descriptor that now carries the load slots taken from `taken_from` in `tenant`'s
  // namespace, one this registry handed out: the descriptor that replaced it in place when that
  // one took its load over, else `taken_from` itself. After an unregister the slots stay where
  // they were taken: a descriptor registered afresh counts only its own.
  async::Task<OrganizationPtr> slot_holder(OrganizationPtr taken_from,
                                           Tenant tenant = std::nullopt);
  // For a caller that could not wait for `slot_holder` to the end (its own caller gave up):
  // gives one load slot taken from `taken_from` in `tenant`'s namespace back to the descriptor
  // `slot_holder` then answers. Never waits: a step spawned for it holds `registry` and asks once
  // the turns of the id under way have ended, and the id's calls that begin meanwhile give the
  // slot back themselves first (in their turn, once the namespace is read back); the loop's
  // shutdown lets the step end within its grace, and one cut there leaves the slot to the id's
  // next turn.
  static void give_slot_back(std::shared_ptr<AgentOrganizationRegistry> registry,
                             OrganizationPtr taken_from, Tenant tenant = std::nullopt);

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
  // A slot given back and not yet freed.
  struct GivenBack {
    OrganizationPtr taken_from;
    std::uint64_t number = 0;  // tells the slots apart
  };
  // The slots given back in one namespace, earliest first (each freed from the front).
  struct ParkedSlots {
    Tenant tenant;
    std::deque<GivenBack> slots;
  };
  // What callers that gave up left of an id.
  struct Unsettled {
    std::vector<ReadBack> read_backs;  // one per namespace at most: the earliest
    std::deque<ParkedSlots> parked;    // one per namespace with slots given back
  };
  // Counts a taker of `organization_id`'s turns for its lifetime; holds the turn once taken.
  class Taker;
  // Owes the read-back of a registration that is cut short.
  class ReadBackOwed;
  // Marks the slot giver of an id under way for its lifetime.
  class Giving;

  // Reads back the registration of `tenant`'s namespace cut short, if one is owed. Under the
  // id's turn. A read that raises leaves its read-back owed, and raises when
  // `failed_read_raises`.
  async::Task<void> settle(std::string organization_id, Tenant tenant, bool failed_read_raises);
  // Frees the slots given back for the id whose namespace owes no read-back, where
  // `do_slot_holder` answers (a slot it cannot place stays given back). Under the id's turn.
  async::Task<void> free_slots_given_back(std::string organization_id);
  // Frees the slots given back for `organization_id` whose namespace owes no read-back, outside
  // any turn: after the turns under way, each answer used only when no call of the id began
  // while it was awaited.
  static async::Task<void> give_back(std::shared_ptr<AgentOrganizationRegistry> registry,
                                     std::string organization_id);

  const ReadBack* owed_read_back(const std::string& organization_id, const Tenant& tenant) const;
  // The first slot given back for the id whose namespace owes no read-back.
  std::optional<GivenBack> next_slot(const std::string& organization_id) const;
  void owe_read_back(const std::string& organization_id, const Tenant& tenant,
                     const OrganizationPtr& stored);
  // Frees the given-back slot `number` on `holder`, unless it was freed already.
  void free_slot(const std::string& organization_id, std::uint64_t number,
                 const OrganizationPtr& holder);
  void forget_if_settled(const std::string& organization_id);

  internal::SlotHandovers handovers_;
  host::HashMap<std::string, std::shared_ptr<Turns>> turns_;
  host::HashMap<std::string, Unsettled> unsettled_;
  // The ids whose slot giver is under way, each with the calls of the id begun since it started.
  host::HashMap<std::string, std::uint64_t> givers_;
  std::uint64_t slots_given_back_ = 0;
};

}  // namespace korvel::swarm::interfaces
