#include "korvel/swarm/distribution/strategies/cost.hpp"

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

std::string CostStrategy::name() const { return types::DistributionStrategyType::COST.value(); }

interfaces::OrganizationPtr CostStrategy::choose(
    const types::Task& /*task*/, const interfaces::OrganizationList& candidates) const {
  return pick(
      candidates, [](const types::OrganizationDescriptor& o) { return o.cost_per_request; }, false);
}

async::Task<interfaces::OrganizationPtr> CostStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
