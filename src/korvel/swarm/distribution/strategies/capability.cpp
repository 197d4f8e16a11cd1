#include "korvel/swarm/distribution/strategies/capability.hpp"

#include <algorithm>
#include <vector>

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

std::string CapabilityStrategy::name() const {
  return types::DistributionStrategyType::CAPABILITY.value();
}

interfaces::OrganizationPtr CapabilityStrategy::choose(
    const types::Task& task, const interfaces::OrganizationList& candidates) const {
  const std::vector<std::string>& required = task.required_capabilities;
  return pick(
      candidates,
      [&](const types::OrganizationDescriptor& o) {
        // Distinct required names held; the lists are short, so a scan beats a set per candidate.
        std::size_t held = 0;
        for (std::size_t i = 0; i < o.capabilities.size(); ++i) {
          const std::string& capability = o.capabilities[i];
          if (std::find(required.begin(), required.end(), capability) == required.end()) continue;
          bool repeated = false;
          for (std::size_t j = 0; j < i && !repeated; ++j) {
            repeated = o.capabilities[j] == capability;
          }
          if (!repeated) ++held;
        }
        return static_cast<double>(held);
      },
      true);
}

async::Task<interfaces::OrganizationPtr> CapabilityStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
