// `CapabilityStrategy`: the party listing more capabilities wins (ties: the smaller id).
//
//   CapabilityStrategy strategy;
//   types::ConflictResolution r = co_await strategy.resolve(conflict, context);
#pragma once

#include <string>

#include "korvel/swarm/interfaces/conflict.hpp"

namespace korvel::swarm::conflict::strategies {

class CapabilityStrategy : public interfaces::ConflictStrategy {
 public:
  std::string name() const override;
  async::Task<types::ConflictResolution> resolve(
      interfaces::ConflictPtr conflict, interfaces::ConflictStrategyContext context) override;
  types::ConflictResolution decide(const types::Conflict& conflict,
                                   const interfaces::ConflictStrategyContext& context) const;
};

}  // namespace korvel::swarm::conflict::strategies
