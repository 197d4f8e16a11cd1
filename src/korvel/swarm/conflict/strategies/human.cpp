#include "korvel/swarm/conflict/strategies/human.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/text.hpp"
#include "korvel/swarm/conflict/strategies/result.hpp"

namespace korvel::swarm::conflict::strategies {

std::string HumanStrategy::name() const {
  return host::to_string(types::ConflictStrategyType::HUMAN);
}

types::ConflictResolution HumanStrategy::decide(
    const types::Conflict& conflict,
    [[maybe_unused]] const interfaces::ConflictStrategyContext& context) const {
  const Value* recorded = host::find_key(conflict.metadata, "human_resolution");
  if (recorded && host::truthy(*recorded)) {
    const Value* by = host::find_key(conflict.metadata, "resolved_by");
    return resolution(conflict, name(), host::str_form(*recorded),
                      Value{{"decided_by", by ? *by : Value("")}});
  }
  return resolution(conflict, name(), "pending_human", Value{{"reached", false}});
}

async::Task<types::ConflictResolution> HumanStrategy::resolve(
    interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) {
  co_return decide(*conflict, context);
}

}  // namespace korvel::swarm::conflict::strategies
