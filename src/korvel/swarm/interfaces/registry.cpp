#include "korvel/swarm/interfaces/registry.hpp"

#include <utility>

namespace korvel::swarm::interfaces {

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
    if (--turns_->takers == 0) registry_.turns_.erase(organization_id_);
  }

  async::Task<async::LockGuard> turn() { return turns_->lock.scoped(); }

 private:
  AgentOrganizationRegistry& registry_;
  std::string organization_id_;
  std::shared_ptr<Turns> turns_;
};

async::Task<void> AgentOrganizationRegistry::register_(OrganizationPtr descriptor, Tenant tenant) {
  if (!descriptor) {
    co_await do_register(std::move(descriptor), std::move(tenant));  // the registry's refusal
    co_return;
  }
  Taker taker(*this, descriptor->organization_id);
  const async::LockGuard turn = co_await taker.turn();
  const OrganizationPtr stored = co_await do_get(descriptor->organization_id, tenant);
  co_await do_register(descriptor, std::move(tenant));
  follow_registration(stored, descriptor);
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
