#include "korvel/swarm/interfaces/registry.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace korvel::swarm::interfaces {

namespace {

void free_one_slot(const OrganizationPtr& holder) {
  if (holder) holder->current_load = std::max<std::int64_t>(0, holder->current_load - 1);
}

}  // namespace

class AgentOrganizationRegistry::Taker {
 public:
  Taker(AgentOrganizationRegistry& registry, std::string organization_id)
      : registry_(registry), organization_id_(std::move(organization_id)) {
    std::shared_ptr<Turns>& turns = registry_.turns_[organization_id_];
    if (!turns) turns = std::make_shared<Turns>();
    turns_ = turns;
    ++turns_->takers;
  }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;
  ~Taker() {
    if (holding_) {
      // Slots given back while this turn was under way go back before the next one begins.
      registry_.free_slots_given_back(organization_id_);
      turns_->lock.release();
    }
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
  co_await settle(organization_id, /*failed_read_raises=*/false);
  OrganizationPtr stored = co_await do_get(organization_id, tenant);
  ReadBackOwed owed(*this, organization_id, tenant, stored);
  std::exception_ptr failed;
  try {
    co_await do_register(std::move(descriptor), tenant);
  } catch (const std::exception&) {
    // A registry may store and then raise: what it holds decides where the slots go, so the
    // failure is raised only once they have followed.
    failed = std::current_exception();
  }
  // The registry may hold a copy of the descriptor it was handed, or nothing new at all.
  OrganizationPtr held;
  try {
    held = co_await do_get(organization_id, tenant);
  } catch (const std::exception&) {
    // A registration that returned stored what it was handed, readable or not just now.
    if (!failed) held = std::move(given);
  }
  owed.read_back();
  if (held && held != stored) follow_registration(stored, held);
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
  }
  handovers_.left(organization_id);
}

async::Task<OrganizationPtr> AgentOrganizationRegistry::slot_holder(OrganizationPtr taken_from) {
  // No registration or departure of the id under way or cut short: the answer needs no turn.
  if (!taken_from || (!turns_.contains(taken_from->organization_id) &&
                      !unsettled_.contains(taken_from->organization_id))) {
    co_return co_await do_slot_holder(std::move(taken_from));
  }
  Taker taker(*this, taken_from->organization_id);
  co_await taker.turn();
  co_await settle(taken_from->organization_id, /*failed_read_raises=*/true);
  co_return co_await do_slot_holder(std::move(taken_from));
}

void AgentOrganizationRegistry::give_slot_back(OrganizationPtr taken_from) {
  if (!taken_from) return;
  const std::string& organization_id = taken_from->organization_id;
  if (!turns_.contains(organization_id) && !unsettled_.contains(organization_id)) {
    free_one_slot(handovers_.holder(taken_from));
    return;
  }
  std::string key = organization_id;
  unsettled_[std::move(key)].slots.push_back(std::move(taken_from));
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

async::Task<void> AgentOrganizationRegistry::settle(std::string organization_id,
                                                    bool failed_read_raises) {
  const auto found = unsettled_.find(organization_id);
  if (found == unsettled_.end()) co_return;
  const std::vector<ReadBack> owed = found->second.read_backs;
  for (const ReadBack& read_back : owed) {
    // A read cut short leaves the read-back owed for a later turn, and so does one that raises:
    // a slot look-up reports it (its answer would need the read), a registration goes on.
    OrganizationPtr held;
    try {
      held = co_await do_get(organization_id, read_back.tenant);
    } catch (const std::exception&) {
      if (failed_read_raises) throw;
      continue;
    }
    if (const auto again = unsettled_.find(organization_id); again != unsettled_.end()) {
      std::erase_if(again->second.read_backs,
                    [&](const ReadBack& other) { return other.tenant == read_back.tenant; });
    }
    if (held && held != read_back.stored) follow_registration(read_back.stored, held);
  }
}

void AgentOrganizationRegistry::owe_read_back(const std::string& organization_id,
                                              const Tenant& tenant, const OrganizationPtr& stored) {
  std::vector<ReadBack>& read_backs = unsettled_[organization_id].read_backs;
  // One per namespace: a registration of the id reads back those owed before it begins.
  std::erase_if(read_backs, [&](const ReadBack& owed) { return owed.tenant == tenant; });
  read_backs.push_back(ReadBack{.tenant = tenant, .stored = stored});
}

void AgentOrganizationRegistry::free_slots_given_back(const std::string& organization_id) {
  const auto found = unsettled_.find(organization_id);
  // Where the slots go waits for the read-backs owed.
  if (found == unsettled_.end() || !found->second.read_backs.empty()) return;
  for (const OrganizationPtr& taken_from : found->second.slots) {
    free_one_slot(handovers_.holder(taken_from));
  }
  unsettled_.erase(found);
}

}  // namespace korvel::swarm::interfaces
