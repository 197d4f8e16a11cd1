#include "korvel/swarm/conflict/strategies/capability.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/text.hpp"
#include "korvel/swarm/conflict/strategies/result.hpp"

namespace korvel::swarm::conflict::strategies {

std::string CapabilityStrategy::name() const {
  return host::to_string(types::ConflictStrategyType::CAPABILITY);
}

types::ConflictResolution CapabilityStrategy::decide(
    const types::Conflict& conflict,
    [[maybe_unused]] const interfaces::ConflictStrategyContext& context) const {
  std::string winner = winner_by(
      conflict, context,
      [](const types::OrganizationDescriptor& o) {
        return static_cast<double>(o.capabilities.size());
      },
      true);
  return resolution(conflict, name(), "winner:" + winner, Value{{"winner", winner}});
}

async::Task<types::ConflictResolution> CapabilityStrategy::resolve(
    interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) {
  co_return decide(*conflict, context);
}

}  // namespace korvel::swarm::conflict::strategies
