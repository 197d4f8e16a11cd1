// First stage by cosine similarity between the query's embedding and each record's stored one.
//
// The repository's own vector search is preferred; a short vector answer is topped up with the
// plan's `find` records (unless the plan sets a positive `min_score`), and without vector search
// or a usable query vector every `find` record is scored here. Records without an embedding
// follow every scored record with score 0.0.
//
//   SemanticStrategy strategy(embedder);
//   auto hits = co_await strategy.retrieve(plan, policy, repository);   // <= plan.effective_k()
#pragma once

#include <memory>

#include "korvel/embedding/base.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::strategy {

class SemanticStrategy : public MemoryStrategy {
 public:
  // The embedder is used only to embed the plan's query. TypeError when it is null.
  explicit SemanticStrategy(std::shared_ptr<embedding::EmbeddingProvider> embedding_provider)
      : embedder_(host::not_null(std::move(embedding_provider), "embedding_provider")) {}

  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                     const MemoryPolicy& policy,
                                                     RetrievalRepository& repository) override;

 private:
  std::shared_ptr<embedding::EmbeddingProvider> embedder_;
};

}  // namespace korvel::memory::strategy
