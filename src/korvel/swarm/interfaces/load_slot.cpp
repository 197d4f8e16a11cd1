#include "korvel/swarm/interfaces/load_slot.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/swarm/internal/load_counts.hpp"

namespace korvel::swarm::interfaces {

LoadSlot LoadSlot::on_descriptor(std::shared_ptr<types::OrganizationDescriptor> descriptor,
                                 const Tenant& tenant) {
  if (!descriptor) throw host::TypeError("descriptor must not be null");
  if (const auto counts = internal::LoadCounts::counting(*descriptor)) {
    return LoadSlot(counts->take(descriptor, tenant));
  }
  descriptor->current_load += 1;
  LoadSlot slot;
  slot.descriptor_ = std::move(descriptor);
  return slot;
}

void LoadSlot::show_counted_load(types::OrganizationDescriptor& descriptor, const Tenant& tenant) {
  if (const auto counts = internal::LoadCounts::counting(descriptor)) {
    counts->show(descriptor, tenant);
  }
}

void LoadSlot::give_back() {
  if (const std::shared_ptr<internal::LoadCount> count = std::exchange(count_, nullptr)) {
    internal::LoadCounts::give_back(*count);
  }
  if (const auto descriptor = std::exchange(descriptor_, nullptr)) {
    descriptor->current_load = std::max<std::int64_t>(0, descriptor->current_load - 1);
  }
}

}  // namespace korvel::swarm::interfaces
