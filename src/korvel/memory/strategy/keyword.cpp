#include "korvel/memory/strategy/keyword.hpp"

#include <algorithm>
#include <numeric>

#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/strategy/internal/candidate_pool.hpp"
#include "korvel/memory/strategy/internal/plan_reading.hpp"

namespace korvel::memory::strategy {

async::Task<std::vector<RetrievalResult>> KeywordStrategy::retrieve(
    const MemoryPlan& plan, const MemoryPolicy& policy, RetrievalRepository& repository) {
  const auto bound = internal::checked_effective_k(plan);
  const std::unique_ptr<CandidateRows> rows = co_await repository.find_candidate_rows(plan, policy);
  co_return rank(plan, *rows, bound);
}

std::vector<RetrievalResult> KeywordStrategy::rank(const MemoryPlan& plan,
                                                   const CandidateRows& rows,
                                                   std::optional<std::size_t> bound) {
  const std::span<const Scorable> views = rows.views();
  if (views.empty()) return {};
  std::optional<CompositeScorer> learned;
  CompositeScorer& scorer = internal::fitted_scorer(plan, scorer_, learned, views);

  struct Scored {
    double score;
    host::Timestamp time;
    std::size_t index;
    ScoreBreakdown breakdown;  // weights are added to the kept ones only
  };
  std::vector<Scored> scored;
  scored.reserve(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    ScoreBreakdown breakdown = scorer.signals(plan, views[i]);
    scored.push_back({breakdown.total, entry_time(views[i]), i, std::move(breakdown)});
  }
  // The position breaks the remaining ties, so the partial sort keeps exactly the prefix a
  // stable sort of every candidate would.
  const auto before = [](const Scored& a, const Scored& b) {
    if (memory::internal::ranks_before(a.score, b.score)) return true;
    if (memory::internal::ranks_before(b.score, a.score)) return false;
    if (a.time != b.time) return a.time < b.time;
    return a.index < b.index;
  };
  const std::size_t kept = std::min(bound.value_or(scored.size()), scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept),
                    scored.end(), before);

  std::vector<RetrievalResult> results;
  results.reserve(kept);
  for (std::size_t r = 0; r < kept; ++r) {
    scorer.add_weights(scored[r].breakdown, views[scored[r].index].memory_type);
    results.push_back({.entry = rows.record(scored[r].index),
                       .score = scored[r].score,
                       .strategy = plan.strategy,
                       .breakdown = std::move(scored[r].breakdown)});
  }
  return results;
}

}  // namespace korvel::memory::strategy
