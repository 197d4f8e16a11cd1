#include "korvel/rag/internal/provider_calls.hpp"

#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/rag/internal/replies.hpp"

namespace korvel::rag::internal {

async::Task<std::vector<CandidatePtr>> retrieve_within_plan(
    std::shared_ptr<interfaces::rag::RetrievalProvider> provider,
    runtime::planning::retrieval::ProviderPlan plan) {
  const double timeout_ms = plan.timeout_ms;
  co_return co_await async::wait_for(provider->retrieve(std::move(plan)), timeout_ms);
}

Value collected_failure_fields(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return failure_fields(error);
  } catch (const async::CancelledError&) {
    throw;
  } catch (...) {
    return Value{{"error", ""}, {"error_type", host::class_name_of(failure)}};
  }
}

}  // namespace korvel::rag::internal
