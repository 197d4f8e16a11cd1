#include "korvel/swarm/internal/slot_handovers.hpp"

namespace korvel::swarm::internal {

void SlotHandovers::stored(const Descriptor& stored) {
  prune(stored->organization_id, stored.get());
}

void SlotHandovers::hand_over(const Descriptor& replaced, const Descriptor& by) {
  Handovers& entries = handovers_[by->organization_id];
  // Slots handed to `replaced` before move on with its own, so every entry names the latest
  // holder; a descriptor hands its slots over once.
  std::erase_if(entries,
                [&](const Handover& handover) { return handover.replaced.lock() == replaced; });
  for (Handover& handover : entries) {
    if (handover.by.lock() == replaced) handover.by = by;
  }
  entries.push_back(Handover{.replaced = replaced, .by = by});
  prune_all_when_grown();
}

void SlotHandovers::left(const std::string& organization_id) { prune(organization_id); }

SlotHandovers::Descriptor SlotHandovers::holder(const Descriptor& taken_from) const {
  if (!taken_from) return taken_from;
  const auto found = handovers_.find(taken_from->organization_id);
  if (found == handovers_.end()) return taken_from;
  for (const Handover& handover : found->second) {
    // An entry left by a descriptor that is gone, whose address `taken_from` now has, is no
    // handover.
    if (handover.replaced.lock() != taken_from) continue;
    if (Descriptor by = handover.by.lock()) return by;
  }
  return taken_from;
}

void SlotHandovers::prune(const std::string& organization_id,
                          const types::OrganizationDescriptor* stored) {
  const auto found = handovers_.find(organization_id);
  if (found == handovers_.end()) return;
  std::erase_if(found->second, [stored](const Handover& handover) {
    const Descriptor replaced = handover.replaced.lock();
    return !replaced || replaced.get() == stored || handover.by.expired();
  });
  if (found->second.empty()) handovers_.erase(found);
}

void SlotHandovers::prune_all_when_grown() {
  if (handovers_.size() <= 2 * pruned_ids_ + 16) return;
  std::vector<std::string> ids;
  ids.reserve(handovers_.size());
  for (const auto& [id, entries] : handovers_) ids.push_back(id);
  for (const std::string& id : ids) prune(id);
  pruned_ids_ = handovers_.size();
}

}  // namespace korvel::swarm::internal
