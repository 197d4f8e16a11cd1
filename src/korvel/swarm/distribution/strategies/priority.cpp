#include "korvel/swarm/distribution/strategies/priority.hpp"

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

std::string PriorityStrategy::name() const {
  return types::DistributionStrategyType::PRIORITY.value();
}

interfaces::OrganizationPtr PriorityStrategy::choose(
    const types::Task& /*task*/, const interfaces::OrganizationList& candidates) const {
  return pick(
      candidates,
      [](const types::OrganizationDescriptor& o) { return static_cast<double>(o.priority); },
      false);
}

async::Task<interfaces::OrganizationPtr> PriorityStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
