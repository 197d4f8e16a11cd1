// `LoadSlot`: one load slot of a member organization, held for one task and given back once.
//
// A registry counts the slots taken from each registration of an organization and shows the count
// as the organization's `current_load` (`AgentOrganizationRegistry::take_slot`). A caller that
// works without a registry shows and takes slots on a descriptor alone (`LoadSlot::show_load`,
// `LoadSlot::on_descriptor`): for a descriptor a registry counts (the one whose reads or slots
// last wrote its load, else the one that first registered it), in that registry's count of its
// id in the task's namespace, exactly as the registry's own `take_slot`; a descriptor no
// registry counts (one the caller made and registered nowhere or only in a registration that was
// refused, a copy made through its text form or field by field, or one whose registry is gone)
// counts on its own `current_load`. A slot always comes back to where it was taken. Taking and
// giving back never wait, so a slot is back as soon as `give_back` returns, whatever its caller
// does next.
//
//   LoadSlot slot = registry->take_slot(descriptor, tenant);   // current_load + 1
//   slot.give_back();                                          // current_load - 1
//   slot.give_back();                                          // nothing: given back already
#pragma once

#include <memory>
#include <utility>

#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::internal {
struct LoadCount;
}  // namespace korvel::swarm::internal

namespace korvel::swarm::interfaces {

class AgentOrganizationRegistry;

class LoadSlot {
 public:
  // Holds no slot.
  LoadSlot() = default;
  LoadSlot(LoadSlot&&) noexcept = default;
  LoadSlot& operator=(LoadSlot&&) noexcept = default;
  LoadSlot(const LoadSlot&) = delete;
  LoadSlot& operator=(const LoadSlot&) = delete;
  // A slot dropped without `give_back` stays taken.
  ~LoadSlot() = default;

  // Takes one slot of `descriptor` in `tenant`'s namespace: in the count of its id kept by the
  // registry counting it, else on its own `current_load`, raised by one at once.
  // TypeError "descriptor must not be null" for a null one.
  static LoadSlot on_descriptor(std::shared_ptr<types::OrganizationDescriptor> descriptor,
                                const Tenant& tenant);
  // Writes on `descriptor` the load its id counts in `tenant`'s namespace, kept by the registry
  // counting it (as `AgentOrganizationRegistry::show_load`); a descriptor no registry counts
  // keeps its own. Never waits.
  static void show_load(types::OrganizationDescriptor& descriptor, const Tenant& tenant) {
    // Most descriptors a distributor without a registry is offered are its caller's own.
    if (!descriptor.written_load.counts.expired()) show_counted_load(descriptor, tenant);
  }

  // Whether the slot is taken and not yet given back.
  bool held() const noexcept { return count_ || descriptor_; }
  // Gives the slot back: the load it counts in drops by one, never below 0, and the descriptor
  // showing that load shows it at once. Only the first call gives anything back.
  void give_back();

 private:
  friend class AgentOrganizationRegistry;
  explicit LoadSlot(std::shared_ptr<internal::LoadCount> count) : count_(std::move(count)) {}
  // `show_load` of a descriptor a registry counts.
  static void show_counted_load(types::OrganizationDescriptor& descriptor, const Tenant& tenant);

  std::shared_ptr<internal::LoadCount> count_;
  // The descriptor whose own load counts the slot, when no registry does.
  std::shared_ptr<types::OrganizationDescriptor> descriptor_;
};

}  // namespace korvel::swarm::interfaces
