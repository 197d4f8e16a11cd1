#include "korvel/swarm/distribution/strategies/latency.hpp"

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

std::string LatencyStrategy::name() const {
  return types::DistributionStrategyType::LATENCY.value();
}

interfaces::OrganizationPtr LatencyStrategy::choose(
    const types::Task& /*task*/, const interfaces::OrganizationList& candidates) const {
  return pick(
      candidates, [](const types::OrganizationDescriptor& o) { return o.avg_latency_ms; }, false);
}

async::Task<interfaces::OrganizationPtr> LatencyStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
