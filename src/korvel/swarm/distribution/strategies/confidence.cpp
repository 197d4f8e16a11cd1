#include "korvel/swarm/distribution/strategies/confidence.hpp"

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

std::string ConfidenceStrategy::name() const {
  return types::DistributionStrategyType::CONFIDENCE.value();
}

interfaces::OrganizationPtr ConfidenceStrategy::choose(
    const types::Task& /*task*/, const interfaces::OrganizationList& candidates) const {
  return pick(
      candidates, [](const types::OrganizationDescriptor& o) { return o.confidence; }, true);
}

async::Task<interfaces::OrganizationPtr> ConfidenceStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
