#include "korvel/memory/strategy/hybrid.hpp"

#include <algorithm>

#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/strategy/internal/candidate_pool.hpp"
#include "korvel/memory/strategy/internal/plan_reading.hpp"

namespace korvel::memory::strategy {

async::Task<std::vector<RetrievalResult>> HybridStrategy::retrieve(
    const MemoryPlan& plan, const MemoryPolicy& policy, RetrievalRepository& repository) {
  const auto bound = internal::checked_effective_k(plan);
  const internal::TwoLegPool legs =
      co_await internal::read_two_legs(embedder_, plan, policy, repository);
  // Without vector search the semantic signal is computed over the keyword leg itself.
  const std::vector<backend::RecordRef>& pool = legs.records;
  if (pool.empty()) co_return std::vector<RetrievalResult>{};
  const std::vector<Scorable>& views = legs.views;
  std::optional<CompositeScorer> learned;
  CompositeScorer& scorer = internal::fitted_scorer(plan, scorer_, learned, views);

  const double w = semantic_weight_;
  const CosineScorer cosine(legs.query_embedding);
  // Scored by position; records are copied into results only once they survive the cut.
  struct Scored {
    std::size_t index;
    double total;
    ScoreBreakdown breakdown;
  };
  std::vector<Scored> scored;
  scored.reserve(pool.size());
  for (std::size_t i = 0; i < pool.size(); ++i) {
    const auto [keyword_total, signals] = scorer.score(plan, views[i]);
    const double similarity = pool[i]->embedding ? cosine.score(*pool[i]->embedding) : 0.0;
    const double total = (1.0 - w) * keyword_total + w * similarity;
    scored.push_back({i,
                      total,
                      {.entity = signals.entity,
                       .concept_ = signals.concept_,
                       .keyword = signals.keyword,
                       .recency = signals.recency,
                       .embedding = similarity,
                       .total = total,
                       .weights = {{"keyword", 1.0 - w}, {"semantic", w}}}});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return memory::internal::ranks_before(a.total, b.total);
  });
  internal::cut(scored, bound);
  std::vector<RetrievalResult> results;
  results.reserve(scored.size());
  for (Scored& s : scored) {
    results.push_back({.entry = pool[s.index],
                       .score = s.total,
                       .strategy = plan.strategy,
                       .breakdown = std::move(s.breakdown)});
  }
  co_return results;
}

}  // namespace korvel::memory::strategy
