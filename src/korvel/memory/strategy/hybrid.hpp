// First stage by a blend of composite relevance and embedding similarity.
//
// Candidates are every `find` record plus the vector hits `find` did not return. Each scores
// (1 - w) * composite total + w * cosine, w the semantic weight, with no rescaling: totals lie
// from -w to 1 for w in [0, 1].
//
//   HybridStrategy strategy(embedder, std::nullopt, 0.3);
//   auto hits = co_await strategy.retrieve(plan, policy, repository);   // <= plan.effective_k()
#pragma once

#include <memory>
#include <optional>

#include "korvel/embedding/base.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/scoring.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::strategy {

class HybridStrategy : public MemoryStrategy {
 public:
  // `policy`: the composite scorer's weights (absent: the defaults); `semantic_weight` is taken
  // as given, unchecked. TypeError for a null `embedding_provider`.
  explicit HybridStrategy(std::shared_ptr<embedding::EmbeddingProvider> embedding_provider,
                          std::optional<ScoringPolicy> policy = std::nullopt,
                          double semantic_weight = 0.5)
      : embedder_(host::not_null(std::move(embedding_provider), "embedding_provider")),
        scorer_(policy),
        semantic_weight_(semantic_weight) {}

  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                     const MemoryPolicy& policy,
                                                     RetrievalRepository& repository) override;

 private:
  std::shared_ptr<embedding::EmbeddingProvider> embedder_;
  CompositeScorer scorer_;
  double semantic_weight_;
};

}  // namespace korvel::memory::strategy
