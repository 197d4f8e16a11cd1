#include "korvel/memory/internal/ranking.hpp"

#include <algorithm>
#include <numeric>

#include "korvel/memory/scoring.hpp"

namespace korvel::memory::internal {

void sort_by_score_then_time(std::vector<RetrievalResult>& results) {
  // Times are read once per result, not once per comparison.
  std::vector<host::Timestamp> times;
  times.reserve(results.size());
  for (const auto& result : results) times.push_back(entry_time(Scorable::of(*result.entry)));
  std::vector<std::size_t> order(results.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto sort_by = [&](auto time_before) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (ranks_before(results[a].score, results[b].score)) return true;
      if (ranks_before(results[b].score, results[a].score)) return false;
      return time_before(times[a], times[b]);
    });
  };
  const bool one_kind = std::all_of(times.begin(), times.end(), [&](const host::Timestamp& t) {
    return t.is_aware() == times.front().is_aware();
  });
  if (one_kind) {
    // Times of one kind always compare, as their instants: no check per comparison.
    sort_by([](const host::Timestamp& a, const host::Timestamp& b) {
      return a.epoch_us() < b.epoch_us();
    });
  } else {
    sort_by([](const host::Timestamp& a, const host::Timestamp& b) { return a < b; });
  }
  // Results are large records: each is moved along its cycle of the permutation, and one already
  // in place is not moved at all.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    RetrievalResult held = std::move(results[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      results[at] = std::move(results[from]);
      order[at] = at;
      at = from;
    }
    results[at] = std::move(held);
    order[at] = at;
  }
}

}  // namespace korvel::memory::internal
