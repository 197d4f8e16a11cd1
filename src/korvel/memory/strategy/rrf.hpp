// First stage by reciprocal rank fusion of a keyword ranking and a semantic ranking.
//
// A record ranked r by composite relevance (when it has an entity, concept or keyword signal)
// and s by similarity scores 1/(k + r) + 1/(k + s): at most 2/(k + 1), 0.0 in neither ranking.
// With the repository's vector search the semantic rank is the hit's place in its answer;
// without it, the rank of the record's cosine among the pool's.
//
//   RRFStrategy strategy(embedder);                   // k = 60
//   auto hits = co_await strategy.retrieve(plan, policy, repository);   // <= plan.effective_k()
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "korvel/embedding/base.hpp"
#include "korvel/memory/scoring.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::strategy {

class RRFStrategy : public MemoryStrategy {
 public:
  // ValueError for `k` < 1: k + rank must stay positive for every rank. TypeError for a null
  // `embedding_provider`.
  explicit RRFStrategy(std::shared_ptr<embedding::EmbeddingProvider> embedding_provider,
                       std::optional<ScoringPolicy> policy = std::nullopt, std::int64_t k = 60);

  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                     const MemoryPolicy& policy,
                                                     RetrievalRepository& repository) override;

 private:
  std::shared_ptr<embedding::EmbeddingProvider> embedder_;
  CompositeScorer scorer_;
  std::int64_t k_;
};

}  // namespace korvel::memory::strategy
