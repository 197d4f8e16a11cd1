#include "korvel/swarm/distribution/strategies/capability.hpp"

#include <unordered_set>

#include "korvel/swarm/distribution/strategies/pick.hpp"

namespace korvel::swarm::distribution::strategies {

std::string CapabilityStrategy::name() const {
  return types::DistributionStrategyType::CAPABILITY.value();
}

interfaces::OrganizationPtr CapabilityStrategy::choose(
    const types::Task& task, const interfaces::OrganizationList& candidates) const {
  std::unordered_set<std::string> required(task.required_capabilities.begin(),
                                           task.required_capabilities.end());
  return pick(
      candidates,
      [&](const types::OrganizationDescriptor& o) {
        std::unordered_set<std::string> held;
        for (const auto& capability : o.capabilities) {
          if (required.contains(capability)) held.insert(capability);
        }
        return static_cast<double>(held.size());
      },
      true);
}

async::Task<interfaces::OrganizationPtr> CapabilityStrategy::select(
    interfaces::TaskPtr task, interfaces::OrganizationList candidates) {
  co_return choose(*task, candidates);
}

}  // namespace korvel::swarm::distribution::strategies
