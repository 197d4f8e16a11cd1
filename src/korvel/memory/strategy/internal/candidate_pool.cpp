#include "korvel/memory/strategy/internal/candidate_pool.hpp"

#include <string>

#include "korvel/host/text_hash.hpp"
#include "korvel/memory/strategy/internal/plan_reading.hpp"

namespace korvel::memory::strategy::internal {

async::Task<TwoLegPool> read_two_legs(std::shared_ptr<embedding::EmbeddingProvider> embedder,
                                      const MemoryPlan& plan, const MemoryPolicy& policy,
                                      RetrievalRepository& repository) {
  TwoLegPool pool;
  pool.query_embedding = co_await embed_query(std::move(embedder), plan.query);
  if (!pool.query_embedding.empty()) {
    pool.vector_hits = co_await repository.search_semantic(pool.query_embedding, plan, policy);
  }
  pool.records = co_await repository.find(plan, policy);
  if (pool.vector_hits) {
    host::TextHashSet seen;
    for (const auto& record : pool.records) seen.insert(record->id);
    for (const auto& hit : *pool.vector_hits) {
      if (seen.insert(hit->id).second) pool.records.push_back(hit);
    }
  }
  pool.views.reserve(pool.records.size());
  for (const auto& record : pool.records) pool.views.push_back(Scorable::of(record));
  co_return pool;
}

CompositeScorer& fitted_scorer(const MemoryPlan& plan, CompositeScorer& own,
                               std::optional<CompositeScorer>& learned,
                               std::span<const Scorable> views) {
  if (auto weights = learned_policy(plan)) learned.emplace(*weights);
  CompositeScorer& scorer = learned ? *learned : own;
  scorer.fit(plan, views);
  return scorer;
}

}  // namespace korvel::memory::strategy::internal
