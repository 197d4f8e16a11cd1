// `PolicyStrategy`: asks the policy manager about rule type "conflict": allowed gives the conflict
// to organization_a, denied to organization_b.
//
//   PolicyStrategy strategy;
//   types::ConflictResolution r = co_await strategy.resolve(conflict, context);
#pragma once

#include <string>

#include "korvel/swarm/interfaces/conflict.hpp"

namespace korvel::swarm::conflict::strategies {

class PolicyStrategy : public interfaces::ConflictStrategy {
 public:
  std::string name() const override;
  async::Task<types::ConflictResolution> resolve(
      interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) override;
};

}  // namespace korvel::swarm::conflict::strategies
