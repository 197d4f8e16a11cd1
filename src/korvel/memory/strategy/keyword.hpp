// The default first stage: candidates ranked by composite relevance (entities, concepts, keyword
// statistics of this call's candidates, recency, importance).
//
// The strategy scores the repository's batch of candidate views and takes full records only for
// the results it keeps, each once. Ties go to the record created earlier.
//
//   KeywordStrategy strategy;                       // default weights
//   auto hits = co_await strategy.retrieve(plan, policy, repository);   // <= plan.effective_k()
#pragma once

#include <optional>
#include <vector>

#include "korvel/memory/scoring.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::strategy {

class KeywordStrategy : public MemoryStrategy {
 public:
  // `policy`: the scorer's weights (absent: the defaults). Learned weights in the plan's
  // metadata ("scoring_policy") replace them for one call.
  explicit KeywordStrategy(std::optional<ScoringPolicy> policy = std::nullopt) : scorer_(policy) {}

  // At most `effective_k` results, by (score descending, creation time ascending), stable.
  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                     const MemoryPolicy& policy,
                                                     RetrievalRepository& repository) override;

 private:
  std::vector<RetrievalResult> rank(const MemoryPlan& plan, const CandidateRows& rows,
                                    std::optional<std::size_t> bound);

  CompositeScorer scorer_;
};

}  // namespace korvel::memory::strategy
