// `SingleStrategy` ("single"): runs the request once, unchanged, and returns the executor's result
// unchanged.
//
//   SingleStrategy strategy;
//   auto result = co_await strategy.execute(request, executor);
#pragma once

#include <string>

#include "korvel/organization/interfaces/delegation.hpp"

namespace korvel::organization::delegation::strategies {

class SingleStrategy : public interfaces::DelegationStrategy {
 public:
  std::string name() const override { return "single"; }
  async::Task<types::DelegationResult> execute(types::DelegationRequest request,
                                               interfaces::DelegationExecutor executor) override;
};

}  // namespace korvel::organization::delegation::strategies
