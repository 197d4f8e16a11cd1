#include "korvel/swarm/interfaces/registry.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/shield.hpp"

namespace korvel::swarm::interfaces {

namespace {

void free_one_slot(const OrganizationPtr& holder) {
  if (holder) holder->current_load = std::max<std::int64_t>(0, holder->current_load - 1);
}

}  // namespace

class AgentOrganizationRegistry::Taker {
 public:
  // Counts as a call of the id begun, for a slot giver of the id under way.
  Taker(AgentOrganizationRegistry& registry, std::string organization_id)
      : registry_(registry), organization_id_(std::move(organization_id)) {
    std::shared_ptr<Turns>& turns = registry_.turns_[organization_id_];
    if (!turns) turns = std::make_shared<Turns>();
    turns_ = turns;
    ++turns_->takers;
    if (const auto giving = registry_.givers_.find(organization_id_);
        giving != registry_.givers_.end()) {
      ++giving->second;
    }
  }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;
  ~Taker() {
    if (holding_) turns_->lock.release();
    if (--turns_->takers == 0) registry_.turns_.erase(organization_id_);
  }

  // Waits for the id's turn, held until the taker goes.
  async::Task<void> turn() {
    co_await turns_->lock.acquire();
    holding_ = true;
  }

 private:
  AgentOrganizationRegistry& registry_;
  std::string organization_id_;
  std::shared_ptr<Turns> turns_;
  bool holding_ = false;
};

class AgentOrganizationRegistry::Giving {
 public:
  Giving(AgentOrganizationRegistry& registry, std::string organization_id)
      : registry_(registry), organization_id_(std::move(organization_id)) {}
  Giving(const Giving&) = delete;
  Giving& operator=(const Giving&) = delete;
  ~Giving() { registry_.givers_.erase(organization_id_); }

 private:
  AgentOrganizationRegistry& registry_;
  std::string organization_id_;
};

// Leaves a registration that is cut short between reaching the registry and being read back for
// the id's next turn to follow (what the registry then holds is what it stored), unless
// `read_back()` says it was followed.
class AgentOrganizationRegistry::ReadBackOwed {
 public:
  ReadBackOwed(AgentOrganizationRegistry& registry, std::string organization_id, Tenant tenant,
               OrganizationPtr stored)
      : registry_(registry),
        organization_id_(std::move(organization_id)),
        tenant_(std::move(tenant)),
        stored_(std::move(stored)) {}
  ReadBackOwed(const ReadBackOwed&) = delete;
  ReadBackOwed& operator=(const ReadBackOwed&) = delete;
  ~ReadBackOwed() {
    // With nothing stored before, no slots were taken that could follow.
    if (!done_ && stored_) registry_.owe_read_back(organization_id_, tenant_, stored_);
  }

  void read_back() { done_ = true; }

 private:
  AgentOrganizationRegistry& registry_;
  std::string organization_id_;
  Tenant tenant_;
  OrganizationPtr stored_;
  bool done_ = false;
};

async::Task<void> AgentOrganizationRegistry::register_(OrganizationPtr descriptor, Tenant tenant) {
  if (!descriptor) {
    co_await do_register(std::move(descriptor), std::move(tenant));  // the registry's refusal
    co_return;
  }
  std::string organization_id = descriptor->organization_id;
  OrganizationPtr given = descriptor;
  Taker taker(*this, organization_id);
  co_await taker.turn();
  co_await settle(organization_id, tenant, /*failed_read_raises=*/false);
  OrganizationPtr stored = co_await do_get(organization_id, tenant);
  ReadBackOwed owed(*this, organization_id, tenant, stored);
  std::exception_ptr failed;
  // A CancelledError is the caller's only when a cancel request reached the caller's task from here
  // on (the registration is then cut short and read back later); one the registry raised on its
  // own is its failure, as any other.
  async::CancelMark mark;
  try {
    co_await do_register(std::move(descriptor), tenant);
  } catch (const async::CancelledError&) {
    if (mark.caller_cancelled()) throw;
    failed = std::current_exception();
  } catch (const std::exception&) {
    // A registry may store and then raise: what it holds decides where the slots go, so the
    // failure is raised only once they have followed.
    failed = std::current_exception();
  }
  // The registry may hold a copy of the descriptor it was handed, or nothing new at all.
  OrganizationPtr held;
  bool read = true;
  try {
    held = co_await do_get(organization_id, tenant);
  } catch (const async::CancelledError&) {
    if (mark.caller_cancelled()) throw;
    read = false;
  } catch (const std::exception&) {
    read = false;
  }
  // A registration that returned stored what it was handed, readable or not just now.
  if (!read && !failed) held = std::move(given);
  owed.read_back();
  if (held && held != stored) follow_registration(stored, held);
  // Only once the registration has landed: a registry that never says where a slot goes keeps
  // no heartbeat from the registry (the call still ends at its caller's deadline).
  co_await free_slots_given_back(organization_id);
  if (failed) std::rethrow_exception(failed);
}

async::Task<void> AgentOrganizationRegistry::unregister(std::string organization_id,
                                                        Tenant tenant) {
  Taker taker(*this, organization_id);
  co_await taker.turn();
  co_await do_unregister(organization_id, tenant);
  // Its slots stay where they were taken, also those of a registration cut short.
  if (const auto found = unsettled_.find(organization_id); found != unsettled_.end()) {
    std::erase_if(found->second.read_backs,
                  [&](const ReadBack& owed) { return owed.tenant == tenant; });
    forget_if_settled(organization_id);
  }
  handovers_.left(organization_id);
}

async::Task<OrganizationPtr> AgentOrganizationRegistry::slot_holder(OrganizationPtr taken_from,
                                                                    Tenant tenant) {
  // No registration or departure of the id under way or cut short: the answer needs no turn.
  if (!taken_from || (!turns_.contains(taken_from->organization_id) &&
                      !unsettled_.contains(taken_from->organization_id))) {
    co_return co_await do_slot_holder(std::move(taken_from));
  }
  Taker taker(*this, taken_from->organization_id);
  co_await taker.turn();
  co_await settle(taken_from->organization_id, std::move(tenant), /*failed_read_raises=*/true);
  co_await free_slots_given_back(taken_from->organization_id);
  co_return co_await do_slot_holder(std::move(taken_from));
}

void AgentOrganizationRegistry::give_slot_back(std::shared_ptr<AgentOrganizationRegistry> registry,
                                               OrganizationPtr taken_from, Tenant tenant) {
  if (!registry || !taken_from) return;
  std::string organization_id = taken_from->organization_id;
  std::deque<ParkedSlots>& parked = registry->unsettled_[organization_id].parked;
  auto in_namespace = std::find_if(parked.begin(), parked.end(), [&](const ParkedSlots& slots) {
    return slots.tenant == tenant;
  });
  if (in_namespace == parked.end()) {
    in_namespace = parked.insert(parked.end(), ParkedSlots{.tenant = std::move(tenant)});
  }
  in_namespace->slots.push_back(
      GivenBack{.taken_from = std::move(taken_from), .number = ++registry->slots_given_back_});
  // A giver under way frees this one too.
  if (registry->givers_.contains(organization_id)) return;
  // Shielded: like a final save, the slot's return may end while the loop shuts down.
  async::spawn(async::shield(give_back(std::move(registry), std::move(organization_id))));
}

async::Task<OrganizationPtr> AgentOrganizationRegistry::do_slot_holder(OrganizationPtr taken_from) {
  co_return handovers_.holder(taken_from);
}

void AgentOrganizationRegistry::follow_registration(const OrganizationPtr& stored,
                                                    const OrganizationPtr& descriptor) {
  handovers_.stored(descriptor);
  // A replacement that carries a load (the stored one's, taken over by the registry, or one the
  // host gave it) counts the running tasks from now on, so the stored one's slots follow it. One
  // left with none while the stored one counts some was simply put in its place: the slots stay
  // where they were taken.
  const bool counts_none = descriptor->current_load == 0 && stored && stored->current_load != 0;
  if (stored && stored != descriptor && !counts_none) {
    handovers_.hand_over(stored, descriptor);
  }
}

async::Task<void> AgentOrganizationRegistry::settle(std::string organization_id, Tenant tenant,
                                                    bool failed_read_raises) {
  if (!unsettled_.contains(organization_id)) co_return;
  if (const ReadBack* owed = owed_read_back(organization_id, tenant)) {
    // A read cut short leaves the read-back owed for a later turn, and so does one that raises:
    // a slot look-up reports it (its answer would need the read), a registration goes on.
    const OrganizationPtr stored = owed->stored;
    OrganizationPtr held;
    bool read = true;
    async::CancelMark mark;
    try {
      held = co_await do_get(organization_id, tenant);
    } catch (const async::CancelledError&) {
      if (mark.caller_cancelled() || failed_read_raises) throw;
      read = false;
    } catch (const std::exception&) {
      if (failed_read_raises) throw;
      read = false;
    }
    if (const auto found = unsettled_.find(organization_id); read && found != unsettled_.end()) {
      std::erase_if(found->second.read_backs,
                    [&](const ReadBack& other) { return other.tenant == tenant; });
      forget_if_settled(organization_id);
      if (held && held != stored) follow_registration(stored, held);
    }
  }
}

async::Task<void> AgentOrganizationRegistry::free_slots_given_back(std::string organization_id) {
  while (const std::optional<GivenBack> slot = next_slot(organization_id)) {
    OrganizationPtr holder;
    async::CancelMark mark;
    try {
      holder = co_await do_slot_holder(slot->taken_from);
    } catch (const async::CancelledError&) {
      if (mark.caller_cancelled()) throw;
      co_return;  // the registry's own failure: the slot waits for a later turn
    } catch (const std::exception&) {
      co_return;
    }
    free_slot(organization_id, slot->number, holder);
  }
}

async::Task<void> AgentOrganizationRegistry::give_back(
    std::shared_ptr<AgentOrganizationRegistry> registry, std::string organization_id) {
  AgentOrganizationRegistry& self = *registry;
  if (!self.givers_.try_emplace(organization_id, 0).second) co_return;  // one is under way
  const Giving giving(self, organization_id);
  async::CancelMark mark;
  try {
    while (true) {
      // The turns under way end first; this step then holds none, so no call of the id waits
      // for what the registry behind takes to answer it.
      while (self.turns_.contains(organization_id)) {
        Taker waiting(self, organization_id);
        co_await waiting.turn();
      }
      // A slot whose namespace owes a read-back waits for the id's next turn there, which reads
      // it back within its caller's deadline.
      const std::optional<GivenBack> slot = self.next_slot(organization_id);
      if (!slot) break;
      // A call of the id that begins while the registry is asked may change the answer: it
      // frees the slot in its turn, or the slot is asked for again after it.
      const std::uint64_t begun = self.givers_.at(organization_id);
      const OrganizationPtr holder = co_await self.do_slot_holder(slot->taken_from);
      if (self.givers_.at(organization_id) == begun) {
        self.free_slot(organization_id, slot->number, holder);
      }
    }
  } catch (const async::CancelledError&) {
    // The loop's shutdown ended its grace; what is left waits for the id's turns, as it does
    // when the registry fails (a CancelledError of its own among them).
    if (mark.caller_cancelled()) throw;
  } catch (const std::exception&) {
    // The registry cannot place a slot now: the id's turns ask again.
  }
}

const AgentOrganizationRegistry::ReadBack* AgentOrganizationRegistry::owed_read_back(
    const std::string& organization_id, const Tenant& tenant) const {
  const auto found = unsettled_.find(organization_id);
  if (found == unsettled_.end()) return nullptr;
  for (const ReadBack& owed : found->second.read_backs) {
    if (owed.tenant == tenant) return &owed;
  }
  return nullptr;
}

std::optional<AgentOrganizationRegistry::GivenBack> AgentOrganizationRegistry::next_slot(
    const std::string& organization_id) const {
  const auto found = unsettled_.find(organization_id);
  if (found == unsettled_.end()) return std::nullopt;
  // Where a slot goes waits for the read-back owed in its namespace.
  for (const ParkedSlots& in_namespace : found->second.parked) {
    if (!owed_read_back(organization_id, in_namespace.tenant)) return in_namespace.slots.front();
  }
  return std::nullopt;
}

void AgentOrganizationRegistry::owe_read_back(const std::string& organization_id,
                                              const Tenant& tenant, const OrganizationPtr& stored) {
  // One per namespace: the earliest, whose read follows the later ones as well (their slots
  // could be taken only by a look-up, which reads it back first).
  if (owed_read_back(organization_id, tenant)) return;
  unsettled_[organization_id].read_backs.push_back(ReadBack{.tenant = tenant, .stored = stored});
}

void AgentOrganizationRegistry::free_slot(const std::string& organization_id, std::uint64_t number,
                                          const OrganizationPtr& holder) {
  const auto found = unsettled_.find(organization_id);
  if (found == unsettled_.end()) return;
  std::deque<ParkedSlots>& parked = found->second.parked;
  for (auto in_namespace = parked.begin(); in_namespace != parked.end(); ++in_namespace) {
    std::deque<GivenBack>& slots = in_namespace->slots;
    const auto given = std::find_if(slots.begin(), slots.end(), [number](const GivenBack& slot) {
      return slot.number == number;
    });
    if (given == slots.end()) continue;
    slots.erase(given);
    if (slots.empty()) parked.erase(in_namespace);
    forget_if_settled(organization_id);
    free_one_slot(holder);
    return;
  }
  // Not found: freed meanwhile by a turn of the id.
}

void AgentOrganizationRegistry::forget_if_settled(const std::string& organization_id) {
  const auto found = unsettled_.find(organization_id);
  if (found != unsettled_.end() && found->second.read_backs.empty() &&
      found->second.parked.empty()) {
    unsettled_.erase(found);
  }
}

}  // namespace korvel::swarm::interfaces
