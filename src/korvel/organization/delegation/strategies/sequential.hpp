// `SequentialStrategy` ("sequential"): runs the metadata "targets" (or the request's target) one
// after another, each later step's task input holding the caller's keys and "input" set to the
// previous answer's output "output" (empty text without one); stops at the first step that does not
// complete and returns the last step's result with metadata "steps" (one {"target", "output"} per
// step run).
//
//   SequentialStrategy strategy;
//   auto result = co_await strategy.execute(request, executor);
#pragma once

#include <string>

#include "korvel/organization/interfaces/delegation.hpp"

namespace korvel::organization::delegation::strategies {

class SequentialStrategy : public interfaces::DelegationStrategy {
 public:
  std::string name() const override { return "sequential"; }
  async::Task<types::DelegationResult> execute(types::DelegationRequest request,
                                               interfaces::DelegationExecutor executor) override;
};

}  // namespace korvel::organization::delegation::strategies
