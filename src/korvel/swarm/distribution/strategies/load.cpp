#include "korvel/swarm/distribution/strategies/load.hpp"

#include <algorithm>

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

double load_ratio(const types::OrganizationDescriptor& org) {
  return static_cast<double>(org.current_load) /
         static_cast<double>(std::max<std::int64_t>(org.max_concurrent, 1));
}

std::string LoadStrategy::name() const { return types::DistributionStrategyType::LOAD.value(); }

interfaces::OrganizationPtr LoadStrategy::choose(
    const types::Task& /*task*/, const interfaces::OrganizationList& candidates) const {
  return pick(
      candidates, [](const types::OrganizationDescriptor& o) { return load_ratio(o); }, false);
}

async::Task<interfaces::OrganizationPtr> LoadStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
