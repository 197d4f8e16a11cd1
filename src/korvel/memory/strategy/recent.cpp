#include "korvel/memory/strategy/recent.hpp"

#include <algorithm>

#include "korvel/memory/strategy/internal/newest_first.hpp"
#include "korvel/memory/strategy/internal/plan_reading.hpp"

namespace korvel::memory::strategy {

async::Task<std::vector<RetrievalResult>> RecentStrategy::retrieve(
    const MemoryPlan& plan, const MemoryPolicy& policy, RetrievalRepository& repository) {
  const auto bound = internal::checked_bound(plan.top_k, "top_k");
  std::vector<backend::RecordRef> records = co_await repository.find(plan, policy);
  internal::sort_newest_first(records);
  const double n = static_cast<double>(std::max<std::size_t>(records.size(), 1));
  internal::cut(records, bound);
  std::vector<RetrievalResult> results;
  results.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const double score = 1.0 - static_cast<double>(i) / n;
    results.push_back({.entry = records[i],
                       .score = score,
                       .strategy = plan.strategy,
                       .breakdown = {.recency = score, .total = score}});
  }
  co_return results;
}

}  // namespace korvel::memory::strategy
