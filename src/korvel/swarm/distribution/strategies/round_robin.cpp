#include "korvel/swarm/distribution/strategies/round_robin.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"

namespace korvel::swarm::distribution::strategies {

std::string RoundRobinStrategy::name() const {
  return types::DistributionStrategyType::ROUND_ROBIN.value();
}

interfaces::OrganizationPtr RoundRobinStrategy::choose(
    const interfaces::OrganizationList& candidates) {
  if (candidates.empty()) throw host::ValueError("no candidates to choose from");
  interfaces::OrganizationList ordered = candidates;
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a->organization_id < b->organization_id;
  });
  // Length-prefixed ids, so no id text can make two different sets share a key.
  std::string key;
  for (const auto& candidate : ordered) {
    key += std::to_string(candidate->organization_id.size());
    key += ':';
    key += candidate->organization_id;
  }
  std::size_t& position = cursor_[key];
  std::size_t index = position;
  position = (index + 1) % ordered.size();
  return ordered[index];
}

async::Task<interfaces::OrganizationPtr> RoundRobinStrategy::select(
    interfaces::TaskPtr /*task*/, interfaces::OrganizationList candidates) {
  co_return choose(candidates);
}

}  // namespace korvel::swarm::distribution::strategies
