// One provider retrieval bounded by its plan's time-out, and the fields a warning carries about a
// collected failure; shared by every RAG step that fans out to providers.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/rag/candidates.hpp"

namespace korvel::rag::internal {

// The provider's candidates for `plan`, or TimeoutError once `plan.timeout_ms` has passed (the
// retrieval is cancelled first). An error the provider raises at the call is this task's error
// too, like one raised while it runs.
async::Task<std::vector<CandidatePtr>> retrieve_within_plan(
    std::shared_ptr<interfaces::rag::RetrievalProvider> provider,
    runtime::planning::retrieval::ProviderPlan plan);

// "error" and "error_type" of a collected failure. A cancellation is rethrown: it is never a
// failure to log and skip.
Value collected_failure_fields(const std::exception_ptr& failure);

}  // namespace korvel::rag::internal
