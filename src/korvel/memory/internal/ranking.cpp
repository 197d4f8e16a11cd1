#include "korvel/memory/internal/ranking.hpp"

#include <algorithm>
#include <numeric>

#include "korvel/memory/scoring.hpp"

namespace korvel::memory::internal {

void sort_by_score_then_time(std::vector<RetrievalResult>& results) {
  // Times are read once per result, not once per comparison.
  std::vector<host::Timestamp> times;
  times.reserve(results.size());
  for (const auto& result : results) times.push_back(entry_time(Scorable::of(result.entry)));
  std::vector<std::size_t> order(results.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (ranks_before(results[a].score, results[b].score)) return true;
    if (ranks_before(results[b].score, results[a].score)) return false;
    return times[a] < times[b];
  });
  std::vector<RetrievalResult> sorted;
  sorted.reserve(results.size());
  for (std::size_t i : order) sorted.push_back(std::move(results[i]));
  results = std::move(sorted);
}

}  // namespace korvel::memory::internal
