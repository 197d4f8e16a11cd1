// `MediationStrategy`: one "chat" agent run on a mediation prompt, in a conversation per conflict
// and namespace; the agent's answer is the resolution.
//
//   MediationStrategy strategy;
//   types::ConflictResolution r = co_await strategy.resolve(conflict, context);
#pragma once

#include <string>

#include "korvel/swarm/interfaces/conflict.hpp"

namespace korvel::swarm::conflict::strategies {

// The four-line prompt naming both parties, their metadata "position_a" / "position_b" and the
// conflict's description.
std::string mediation_prompt(const types::Conflict& conflict);
// "swarm-mediation:-:<conflict id>" in the default namespace, else "swarm-tenant-mediation:" +
// the tenant's length, ":", the tenant, ":" and the conflict id
// ("swarm-tenant-mediation:2:t1:c-1"), so every mediation of one conflict shares one
// conversation and no two (tenant, conflict) pairs do, nor a pair and an id of earlier releases.
std::string mediation_conversation_id(const types::Conflict& conflict,
                                      const interfaces::Tenant& tenant);

class MediationStrategy : public interfaces::ConflictStrategy {
 public:
  std::string name() const override;
  async::Task<types::ConflictResolution> resolve(
      interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) override;
};

}  // namespace korvel::swarm::conflict::strategies
