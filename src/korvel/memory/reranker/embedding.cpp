#include "korvel/memory/reranker/embedding.hpp"

#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::reranker {

async::Task<std::vector<RetrievalResult>> EmbeddingReranker::rerank(
    std::string query, std::vector<RetrievalResult> results) {
  const std::vector<double> query_embedding = co_await embed_query(provider_, std::move(query));
  const CosineScorer cosine(query_embedding);
  for (auto& result : results) {
    const auto& stored = result.entry->embedding;
    const double score = stored && !query_embedding.empty() ? cosine.score(*stored) : 0.0;
    result.score = score;
    result.breakdown = {.embedding = score, .total = score};
  }
  memory::internal::sort_by_score_then_time(results);
  co_return results;
}

}  // namespace korvel::memory::reranker
