#include "korvel/memory/strategy/rrf.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/not_null.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/memory/strategy/internal/candidate_pool.hpp"
#include "korvel/memory/strategy/internal/plan_reading.hpp"

namespace korvel::memory::strategy {

namespace {

// Rank (1 = best) of each position: by score, highest first, ties in input order; no shared
// ranks, no gaps.
host::HashMap<std::size_t, std::int64_t> rank_map(
    std::vector<std::pair<std::size_t, double>> scored) {
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return memory::internal::ranks_before(a.second, b.second);
  });
  host::HashMap<std::size_t, std::int64_t> ranks;
  std::int64_t rank = 0;
  for (const auto& [position, score] : scored) ranks[position] = ++rank;
  return ranks;
}

}  // namespace

RRFStrategy::RRFStrategy(std::shared_ptr<embedding::EmbeddingProvider> embedding_provider,
                         std::optional<ScoringPolicy> policy, std::int64_t k)
    : embedder_(host::not_null(std::move(embedding_provider), "embedding_provider")),
      scorer_(policy),
      k_(k) {
  if (k < 1) {
    throw ValueError(fmt::format(
        "RRFStrategy k must be at least 1, got {}: k + rank would reach zero or below", k));
  }
}

async::Task<std::vector<RetrievalResult>> RRFStrategy::retrieve(const MemoryPlan& plan,
                                                                const MemoryPolicy& policy,
                                                                RetrievalRepository& repository) {
  const auto bound = internal::checked_effective_k(plan);
  const internal::TwoLegPool legs =
      co_await internal::read_two_legs(embedder_, plan, policy, repository);
  const std::vector<double>& embedding = legs.query_embedding;
  const bool pushed_down = legs.vector_hits.has_value();
  const std::vector<backend::RecordRef>& pool = legs.records;
  if (pool.empty()) co_return std::vector<RetrievalResult>{};
  const std::vector<Scorable>& views = legs.views;
  std::optional<CompositeScorer> learned;
  CompositeScorer& scorer = internal::fitted_scorer(plan, scorer_, learned, views);

  std::vector<ScoreBreakdown> breakdowns;
  breakdowns.reserve(pool.size());
  std::vector<std::pair<std::size_t, double>> keyword_scores;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    auto [total, breakdown] = scorer.score(plan, views[i]);
    // Recency and importance alone are no lexical evidence: such records get no keyword rank.
    if (breakdown.entity + breakdown.concept_ + breakdown.keyword > 0.0) {
      keyword_scores.emplace_back(i, total);
    }
    breakdowns.push_back(std::move(breakdown));
  }
  const auto keyword_rank = rank_map(std::move(keyword_scores));

  host::HashMap<std::size_t, std::int64_t> semantic_rank;
  host::HashMap<std::size_t, double> semantic_scores;
  if (pushed_down) {
    host::TextHashMap<std::size_t> index_of;
    for (std::size_t i = 0; i < pool.size(); ++i) index_of[pool[i]->id] = i;
    std::int64_t counter = 0;
    for (const auto& hit : *legs.vector_hits) {
      ++counter;
      const auto found = index_of.find(hit->id);
      if (found != index_of.end()) semantic_rank.try_emplace(found->second, counter);
    }
  } else {
    std::vector<std::pair<std::size_t, double>> cosines;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (!pool[i]->embedding) continue;
      const double similarity = cosine_similarity(embedding, *pool[i]->embedding);
      semantic_scores[i] = similarity;
      cosines.emplace_back(i, similarity);
    }
    semantic_rank = rank_map(std::move(cosines));
  }

  struct Fused {
    std::size_t index;
    double score;
  };
  std::vector<Fused> fused;
  fused.reserve(pool.size());
  const double k = static_cast<double>(k_);
  for (std::size_t i = 0; i < pool.size(); ++i) {
    double rrf = 0.0;
    if (const auto r = keyword_rank.find(i); r != keyword_rank.end()) {
      rrf += 1.0 / (k + static_cast<double>(r->second));
    }
    if (const auto s = semantic_rank.find(i); s != semantic_rank.end()) {
      rrf += 1.0 / (k + static_cast<double>(s->second));
    }
    fused.push_back({i, rrf});
  }
  std::stable_sort(fused.begin(), fused.end(), [](const Fused& a, const Fused& b) {
    return memory::internal::ranks_before(a.score, b.score);
  });
  internal::cut(fused, bound);

  const CosineScorer backfill(embedding);
  std::vector<RetrievalResult> results;
  results.reserve(fused.size());
  for (const Fused& f : fused) {
    const ScoreBreakdown& signals = breakdowns[f.index];
    const auto rank_of = [&](const auto& ranks) {
      const auto it = ranks.find(f.index);
      return it == ranks.end() ? 0.0 : static_cast<double>(it->second);
    };
    const MemoryRecord& record = *pool[f.index];
    double similarity = 0.0;
    if (pushed_down) {
      // Reported after the cut only, so at most effective_k cosines are computed.
      if (record.embedding) similarity = backfill.score(*record.embedding);
    } else if (const auto s = semantic_scores.find(f.index); s != semantic_scores.end()) {
      similarity = s->second;
    }
    results.push_back({.entry = pool[f.index],
                       .score = f.score,
                       .strategy = plan.strategy,
                       .breakdown = {.entity = signals.entity,
                                     .concept_ = signals.concept_,
                                     .keyword = signals.keyword,
                                     .recency = signals.recency,
                                     .embedding = similarity,
                                     .total = f.score,
                                     .weights = {{"rrf_k", k},
                                                 {"keyword_rank", rank_of(keyword_rank)},
                                                 {"semantic_rank", rank_of(semantic_rank)}}}});
  }
  co_return results;
}

}  // namespace korvel::memory::strategy
