#include "korvel/memory/strategy/base.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::memory::strategy {

async::Task<std::vector<ScoringCandidate>> RetrievalRepository::find_candidates(
    const MemoryPlan& /*plan*/, const MemoryPolicy& /*policy*/) {
  throw NotImplementedError(
      "this retrieval repository does not offer find_candidates; check "
      "offers_find_candidates() and call find instead");
  co_return {};
}

async::Task<std::unique_ptr<CandidateRows>> RetrievalRepository::find_candidate_rows(
    const MemoryPlan& plan, const MemoryPolicy& policy) {
  if (offers_find_candidates()) {
    co_return std::make_unique<ScoringCandidateRows>(co_await find_candidates(plan, policy));
  }
  co_return std::make_unique<SharedRecordRows>(co_await find(plan, policy));
}

}  // namespace korvel::memory::strategy
