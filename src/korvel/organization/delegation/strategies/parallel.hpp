// `ParallelStrategy` ("parallel"): runs every target at once and waits for all; a new result holds
// output {"results": target -> output}, metadata "targets" and "failed" (targets that did not
// complete), FAILED with error "failed targets: [...]" when any failed. The first error raised by a
// run cancels and awaits the others, then passes on.
//
//   ParallelStrategy strategy;
//   auto result = co_await strategy.execute(request, executor);
#pragma once

#include <string>

#include "korvel/organization/interfaces/delegation.hpp"

namespace korvel::organization::delegation::strategies {

class ParallelStrategy : public interfaces::DelegationStrategy {
 public:
  std::string name() const override { return "parallel"; }
  async::Task<types::DelegationResult> execute(types::DelegationRequest request,
                                               interfaces::DelegationExecutor executor) override;
};

}  // namespace korvel::organization::delegation::strategies
