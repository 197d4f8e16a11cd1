#include "korvel/swarm/interfaces/registry.hpp"

#include <exception>
#include <utility>

#include "korvel/async/shield.hpp"

namespace korvel::swarm::interfaces {

class AgentOrganizationRegistry::Taker {
 public:
  Taker(AgentOrganizationRegistry& registry, std::string organization_id)
      : registry_(&registry), organization_id_(std::move(organization_id)) {
    std::shared_ptr<Turns>& turns = registry_->turns_[organization_id_];
    if (!turns) turns = std::make_shared<Turns>();
    turns_ = turns;
    ++turns_->takers;
  }
  Taker(Taker&& other) noexcept = default;
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;
  Taker& operator=(Taker&&) = delete;
  ~Taker() {
    if (turns_ && --turns_->takers == 0) registry_->turns_.erase(organization_id_);
  }

  async::Task<async::LockGuard> turn() { return turns_->lock.scoped(); }

 private:
  AgentOrganizationRegistry* registry_;
  std::string organization_id_;
  std::shared_ptr<Turns> turns_;
};

async::Task<void> AgentOrganizationRegistry::register_(OrganizationPtr descriptor, Tenant tenant) {
  if (!descriptor) {
    co_await do_register(std::move(descriptor), std::move(tenant));  // the registry's refusal
    co_return;
  }
  std::string organization_id = descriptor->organization_id;
  OrganizationPtr given = descriptor;
  Taker taker(*this, organization_id);
  async::LockGuard turn = co_await taker.turn();
  OrganizationPtr stored = co_await do_get(organization_id, tenant);
  std::exception_ptr failed;
  try {
    co_await do_register(std::move(descriptor), tenant);
  } catch (...) {
    // A registry may store and then raise, or be cancelled after it stored: what it holds
    // decides where the slots go, so the failure is raised only once they have followed.
    failed = std::current_exception();
  }
  // Shielded, and holding the turn, so a cancellation of the caller cannot leave the stored
  // descriptor without the slots it took over.
  try {
    co_await async::shield(follow_stored(std::move(taker), std::move(turn), std::move(stored),
                                         failed ? nullptr : std::move(given),
                                         std::move(organization_id), std::move(tenant)));
  } catch (const std::exception&) {
    if (!failed) throw;  // else the registration's own error is the one to report
  }
  if (failed) std::rethrow_exception(failed);
}

async::Task<void> AgentOrganizationRegistry::follow_stored(
    [[maybe_unused]] Taker taker, [[maybe_unused]] async::LockGuard turn, OrganizationPtr stored,
    OrganizationPtr registered, std::string organization_id, Tenant tenant) {
  // The registry may hold a copy of the descriptor it was handed, or nothing new at all.
  OrganizationPtr held;
  try {
    held = co_await do_get(std::move(organization_id), std::move(tenant));
  } catch (const std::exception&) {
    // A registration that returned stored what it was handed, readable or not just now.
    if (!registered) throw;
    held = std::move(registered);
  }
  if (held && held != stored) follow_registration(stored, held);
}

async::Task<void> AgentOrganizationRegistry::unregister(std::string organization_id,
                                                        Tenant tenant) {
  Taker taker(*this, organization_id);
  const async::LockGuard turn = co_await taker.turn();
  co_await do_unregister(organization_id, std::move(tenant));
  handovers_.left(organization_id);
}

async::Task<OrganizationPtr> AgentOrganizationRegistry::slot_holder(OrganizationPtr taken_from) {
  // No registration or departure of the id under way: the answer needs no turn.
  if (!taken_from || !turns_.contains(taken_from->organization_id)) {
    co_return co_await do_slot_holder(std::move(taken_from));
  }
  Taker taker(*this, taken_from->organization_id);
  const async::LockGuard turn = co_await taker.turn();
  co_return co_await do_slot_holder(std::move(taken_from));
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

}  // namespace korvel::swarm::interfaces
