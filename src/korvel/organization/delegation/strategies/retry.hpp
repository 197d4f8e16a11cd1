// `RetryStrategy` ("retry"): runs the request up to max_retries + 1 times (retry_count the attempt
// index) until one completes, waiting metadata "backoff" seconds between attempts, and returns the
// last result with metadata "attempts". A negative max_retries gives a FAILED result without
// running anything.
//
//   RetryStrategy strategy;
//   auto result = co_await strategy.execute(request, executor);
#pragma once

#include <string>

#include "korvel/organization/interfaces/delegation.hpp"

namespace korvel::organization::delegation::strategies {

class RetryStrategy : public interfaces::DelegationStrategy {
 public:
  std::string name() const override { return "retry"; }
  async::Task<types::DelegationResult> execute(types::DelegationRequest request,
                                               interfaces::DelegationExecutor executor) override;
};

}  // namespace korvel::organization::delegation::strategies
