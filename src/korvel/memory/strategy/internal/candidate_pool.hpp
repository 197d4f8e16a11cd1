// The candidate pool of the strategies that merge a keyword leg and a vector leg, and the scorer
// they fit on it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "korvel/embedding/base.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/scoring.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::strategy::internal {

struct TwoLegPool {
  std::vector<double> query_embedding;  // empty: no usable query vector
  // The repository's vector hits; absent when it was not asked or has no vector search.
  std::optional<std::vector<backend::RecordRef>> vector_hits;
  // The `find` records in order (repeats kept), then each vector hit not yet in the pool, once.
  std::vector<backend::RecordRef> records;
  std::vector<Scorable> views;  // of `records`, position by position
};

// Embeds the plan's query, asks the repository's vector search (only with a query vector), then
// `find`, one after another. Awaited at once by its caller.
async::Task<TwoLegPool> read_two_legs(std::shared_ptr<embedding::EmbeddingProvider> embedder,
                                      const MemoryPlan& plan, const MemoryPolicy& policy,
                                      RetrievalRepository& repository);

// The scorer of one call: a fresh one from the plan's learned weights (kept in `learned`), else
// `own`; fitted on `views` either way.
CompositeScorer& fitted_scorer(const MemoryPlan& plan, CompositeScorer& own,
                               std::optional<CompositeScorer>& learned,
                               std::span<const Scorable> views);

}  // namespace korvel::memory::strategy::internal
