#include "korvel/swarm/distribution/strategies/availability.hpp"

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

std::string AvailabilityStrategy::name() const {
  return types::DistributionStrategyType::AVAILABILITY.value();
}

interfaces::OrganizationPtr AvailabilityStrategy::choose(
    const types::Task& /*task*/, const interfaces::OrganizationList& candidates) const {
  return pick(
      candidates,
      [](const types::OrganizationDescriptor& o) {
        return static_cast<double>(o.max_concurrent - o.current_load);
      },
      true);
}

async::Task<interfaces::OrganizationPtr> AvailabilityStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
