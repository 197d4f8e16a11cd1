#include "korvel/rag/internal/provider_calls.hpp"

#include <string>
#include <utility>
#include <variant>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/gather.hpp"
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

async::Task<CandidatesByProvider> retrieve_from_providers(
    std::shared_ptr<interfaces::rag::RetrievalRegistry> registry,
    runtime::planning::retrieval::ProviderPlans providers,
    std::shared_ptr<logging::NamedLogger> logger, std::string failed_text) {
  std::vector<std::string> started;
  std::vector<async::Task<std::vector<CandidatePtr>>> calls;
  for (auto& [provider_id, provider_plan] : providers) {
    std::shared_ptr<interfaces::rag::RetrievalProvider> provider;
    try {
      provider = registry->resolve(provider_id);
    } catch (const std::exception& error) {
      logger->warning("provider " + provider_id + " not resolvable; skipping",
                      failure_fields(error));
      continue;
    }
    started.push_back(provider_id);
    calls.push_back(retrieve_within_plan(std::move(provider), std::move(provider_plan)));
  }
  async::CancelMark mark;
  auto outcomes = co_await async::gather_settled(std::move(calls));

  CandidatesByProvider found;
  for (std::size_t at = 0; at < started.size(); ++at) {
    if (auto* failure = std::get_if<std::exception_ptr>(&outcomes[at])) {
      logger->warning("provider " + started[at] + failed_text,
                      collected_failure_fields(*failure, mark));
      continue;
    }
    found.insert_or_assign(started[at], std::move(std::get<0>(outcomes[at])));
  }
  co_return found;
}

Value collected_failure_fields(const std::exception_ptr& failure, const async::CancelMark& mark) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return failure_fields(error);
  } catch (const async::CancelledError& cancelled) {
    // The caller's cancel ends the retrieval; one the provider's work raised on its own while
    // nobody cancelled it is that provider's failure.
    if (mark.caller_cancelled()) throw;
    return Value{{"error", cancelled.what()}, {"error_type", std::string(cancelled.class_name())}};
  } catch (...) {
    return Value{{"error", ""}, {"error_type", host::class_name_of(failure)}};
  }
}

}  // namespace korvel::rag::internal
