#include "korvel/memory/strategy/semantic.hpp"

#include <algorithm>

#include "korvel/host/text_hash.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/strategy/internal/plan_reading.hpp"

namespace korvel::memory::strategy {

async::Task<std::vector<RetrievalResult>> SemanticStrategy::retrieve(
    const MemoryPlan& plan, const MemoryPolicy& policy, RetrievalRepository& repository) {
  const auto effective_k = internal::checked_effective_k(plan);
  const auto bound = plan.rerank ? effective_k : internal::checked_bound(plan.top_k, "top_k");

  const std::vector<double> embedding = co_await embed_query(embedder_, plan.query);
  const bool comparable = !embedding.empty();
  std::optional<std::vector<backend::RecordRef>> hits;
  if (comparable) hits = co_await repository.search_semantic(embedding, plan, policy);

  std::vector<backend::RecordRef> entries;
  if (!hits) {
    entries = co_await repository.find(plan, policy);
  } else if (plan.min_score.value_or(0.0) > 0.0 || (bound && hits->size() >= *bound)) {
    // A minimum score asks for vector hits alone; enough hits need no top-up.
    entries = std::move(*hits);
  } else {
    host::TextHashSet seen;
    for (const auto& hit : *hits) seen.insert(hit->id);
    const std::vector<backend::RecordRef> found = co_await repository.find(plan, policy);
    entries = std::move(*hits);
    for (const auto& record : found) {
      if (!seen.contains(record->id)) entries.push_back(record);
    }
  }
  if (entries.empty()) co_return std::vector<RetrievalResult>{};

  // Scored by position; records are copied into results only once they survive the cut.
  struct Scored {
    std::size_t index;
    double score;
  };
  std::vector<Scored> order;
  std::vector<std::size_t> unscored;
  const CosineScorer cosine(embedding);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& vector = entries[i]->embedding;
    if (comparable && vector && !vector->empty()) {
      order.push_back({i, cosine.score(*vector)});
    } else {
      unscored.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [](const Scored& a, const Scored& b) {
    return memory::internal::ranks_before(a.score, b.score);
  });
  for (std::size_t i : unscored) order.push_back({i, 0.0});
  internal::cut(order, effective_k);

  std::vector<RetrievalResult> results;
  results.reserve(order.size());
  for (const Scored& s : order) {
    RetrievalResult result{.entry = entries[s.index], .score = s.score, .strategy = plan.strategy};
    result.breakdown.embedding = result.breakdown.total = s.score;
    results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace korvel::memory::strategy
