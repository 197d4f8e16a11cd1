#include "korvel/swarm/conflict/strategies/policy.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/text.hpp"
#include "korvel/swarm/conflict/strategies/result.hpp"
#include "korvel/swarm/types/errors.hpp"

namespace korvel::swarm::conflict::strategies {

std::string PolicyStrategy::name() const {
  return host::to_string(types::ConflictStrategyType::POLICY);
}

async::Task<types::ConflictResolution> PolicyStrategy::resolve(
    interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) {
  if (!context.policy) {
    throw types::ConflictResolutionError("policy resolution needs a policy manager");
  }
  Value facts = Value::object();
  if (conflict->metadata.is_object()) {
    for (const auto& [key, value] : conflict->metadata.items()) facts[key] = value;
  }
  // The parties are the conflict's own: metadata must not make the rules judge others.
  facts.erase("organization_a");
  facts.erase("organization_b");
  Value evaluation{{"organization_a", conflict->organization_a},
                   {"organization_b", conflict->organization_b}};
  for (auto& [key, value] : facts.items()) evaluation[key] = std::move(value);
  bool allowed =
      co_await context.policy->evaluate("conflict", std::move(evaluation), context.tenant);
  std::string winner = allowed ? conflict->organization_a : conflict->organization_b;
  co_return resolution(*conflict, name(), "winner:" + winner,
                       Value{{"winner", winner}, {"allowed", allowed}});
}

}  // namespace korvel::swarm::conflict::strategies
