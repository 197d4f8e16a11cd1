// `ConditionalStrategy` ("conditional"): compares task input[condition "field"] with condition
// "equals" (both null when absent) and runs the "then" target on a match, the "else" one otherwise,
// returning that result unchanged. A metadata "condition" that is no map with "field", or an empty
// chosen target, gives a FAILED result without running anything.
//
//   ConditionalStrategy strategy;
//   auto result = co_await strategy.execute(request, executor);
#pragma once

#include <string>

#include "korvel/organization/interfaces/delegation.hpp"

namespace korvel::organization::delegation::strategies {

class ConditionalStrategy : public interfaces::DelegationStrategy {
 public:
  std::string name() const override { return "conditional"; }
  async::Task<types::DelegationResult> execute(types::DelegationRequest request,
                                               interfaces::DelegationExecutor executor) override;
};

}  // namespace korvel::organization::delegation::strategies
