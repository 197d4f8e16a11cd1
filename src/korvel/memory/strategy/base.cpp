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

}  // namespace korvel::memory::strategy
