#include "korvel/organization/delegation/strategies/retry.hpp"

#include <fmt/format.h>

#include "korvel/async/sleep.hpp"
#include "korvel/host/number_text.hpp"

namespace korvel::organization::delegation::strategies {

async::Task<types::DelegationResult> RetryStrategy::execute(
    types::DelegationRequest request, interfaces::DelegationExecutor executor) {
  double backoff_seconds = 0.0;
  if (request.metadata.is_object()) {
    const auto found = request.metadata.find("backoff");
    if (found != request.metadata.end()) backoff_seconds = host::py_float(*found);
  }
  if (request.max_retries < 0) {
    // No attempt is left to make: say so rather than answer a result no run produced.
    co_return types::DelegationResult{
        .delegation_id = request.delegation_id,
        .status = types::DelegationStatus::FAILED,
        .error = fmt::format("retry delegation: max_retries is {}, at least one attempt is needed",
                             request.max_retries)};
  }
  const std::int64_t attempts = request.max_retries + 1;
  types::DelegationResult result;
  for (std::int64_t attempt = 0; attempt < attempts; ++attempt) {
    types::DelegationRequest copy = request;
    copy.retry_count = attempt;
    result = co_await executor(std::move(copy));
    if (!result.metadata.is_object()) result.metadata = Value::object();
    if (result.status == types::DelegationStatus::COMPLETED) {
      result.metadata["attempts"] = attempt + 1;
      co_return result;
    }
    if (attempt + 1 < attempts && backoff_seconds > 0) {
      co_await async::sleep(backoff_seconds * 1000.0);
    }
  }
  result.metadata["attempts"] = attempts;
  co_return result;
}

}  // namespace korvel::organization::delegation::strategies
