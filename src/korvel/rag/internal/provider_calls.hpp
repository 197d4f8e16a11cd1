// One provider retrieval bounded by its plan's time-out, the fan-out of a plan to all its
// providers, and the fields a warning carries about a collected failure; shared by every RAG step
// that fans out to providers.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/cancelling.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/rag/registry.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/candidates.hpp"
#include "korvel/runtime/planning/retrieval/models.hpp"

namespace korvel::rag::internal {

// The provider's candidates for `plan`, or TimeoutError once `plan.timeout_ms` has passed (the
// retrieval is cancelled first). An error the provider raises at the call is this task's error
// too, like one raised while it runs.
async::Task<std::vector<CandidatePtr>> retrieve_within_plan(
    std::shared_ptr<interfaces::rag::RetrievalProvider> provider,
    runtime::planning::retrieval::ProviderPlan plan);

// Every provider of `providers` resolved through `registry` and asked at once, each bounded by its
// plan's time-out; the lists by provider id, in plan order. A provider that cannot be resolved is
// warned about on `logger` ("provider <id> not resolvable; skipping") and skipped; one whose
// retrieval fails or times out is warned about as "provider <id>" + `failed_text` and skipped,
// also when that failure is a CancelledError of the provider's own making. A cancel of the caller
// is never skipped: it propagates.
async::Task<CandidatesByProvider> retrieve_from_providers(
    std::shared_ptr<interfaces::rag::RetrievalRegistry> registry,
    runtime::planning::retrieval::ProviderPlans providers,
    std::shared_ptr<logging::NamedLogger> logger, std::string failed_text);

// "error" and "error_type" of a failure collected by a step that began at `mark`. A CancelledError
// is rethrown when a cancel of the current task arrived since the mark: the caller's cancel is
// never a failure to log and skip.
Value collected_failure_fields(const std::exception_ptr& failure, const async::CancelMark& mark);

}  // namespace korvel::rag::internal
