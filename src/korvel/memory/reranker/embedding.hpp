// Reranking by cosine similarity between the query's embedding and each result's stored one.
//
// The query is embedded once per call (also for no results); records are never embedded: one
// without a stored vector, of another width, or all zeros scores 0.0. An embedder that cannot
// embed yet (an unfitted corpus model) gives every result 0.0. Every previous signal is replaced.
//
//   EmbeddingReranker reranker(embedder);
//   results = co_await reranker.rerank("tea", std::move(results));
#pragma once

#include <memory>

#include "korvel/embedding/base.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/reranker/base.hpp"

namespace korvel::memory::reranker {

class EmbeddingReranker : public MemoryReranker {
 public:
  // TypeError for a null `provider`.
  explicit EmbeddingReranker(std::shared_ptr<embedding::EmbeddingProvider> provider)
      : provider_(host::not_null(std::move(provider), "provider")) {}

  // Errors of the embedder pass through, with the results untouched.
  async::Task<std::vector<RetrievalResult>> rerank(std::string query,
                                                   std::vector<RetrievalResult> results) override;

 private:
  std::shared_ptr<embedding::EmbeddingProvider> provider_;
};

}  // namespace korvel::memory::reranker
