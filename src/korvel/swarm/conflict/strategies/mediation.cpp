#include "korvel/swarm/conflict/strategies/mediation.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/length_prefixed.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/agent/contracts.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/swarm/conflict/strategies/result.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::conflict::strategies {

std::string mediation_prompt(const types::Conflict& conflict) {
  auto position = [&](const char* key) {
    const Value* given = host::find_key(conflict.metadata, key);
    return given ? host::str_form(*given) : std::string();
  };
  return "Mediate this conflict between two organizations and state the fairest resolution.\n"
         "Party A (" +
         conflict.organization_a + "): " + position("position_a") + "\nParty B (" +
         conflict.organization_b + "): " + position("position_b") +
         "\nConflict: " + conflict.description;
}

std::string mediation_conversation_id(const types::Conflict& conflict,
                                      const interfaces::Tenant& tenant) {
  if (!tenant) return "swarm-mediation:-:" + conflict.conflict_id;
  // The tenant's length tells where it ends, so no tenant and conflict id can be joined into
  // another pair's conversation ("acme:eu" with "1" against "acme" with "eu:1"). A prefix of
  // its own keeps these ids apart from the "swarm-mediation:n<tenant>:<conflict>" ids of earlier
  // releases, which a conversation store may still hold under other tenants' pairs.
  return "swarm-tenant-mediation:" + host::length_prefixed(*tenant) + ":" + conflict.conflict_id;
}

std::string MediationStrategy::name() const {
  return host::to_string(types::ConflictStrategyType::MEDIATION);
}

async::Task<types::ConflictResolution> MediationStrategy::resolve(
    interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) {
  if (!context.agent_runtime) {
    throw types::ConflictResolutionError("mediation resolution needs an agent runtime");
  }
  runtime::agent::AgentRequest request{
      .name = "chat",
      .input = mediation_prompt(*conflict),
      .conversation_id = mediation_conversation_id(*conflict, context.tenant)};
  runtime::agent::AgentResult result = co_await context.agent_runtime->execute(std::move(request));
  if (result.status != runtime::agent::AgentStatus::COMPLETED) {
    throw types::ConflictResolutionError("mediation agent failed: " +
                                         host::to_string(result.status));
  }
  co_return resolution(*conflict, name(), result.output, Value{{"mediator", "chat"}});
}

}  // namespace korvel::swarm::conflict::strategies
