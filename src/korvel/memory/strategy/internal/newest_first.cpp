#include "korvel/memory/strategy/internal/newest_first.hpp"

#include <algorithm>
#include <numeric>

#include "korvel/memory/scoring.hpp"

namespace korvel::memory::strategy::internal {

void sort_newest_first(std::vector<backend::RecordRef>& records) {
  std::vector<host::Timestamp> times;
  times.reserve(records.size());
  for (const auto& record : records) times.push_back(entry_time(Scorable::of(*record)));
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return times[b] < times[a]; });
  std::vector<backend::RecordRef> sorted;
  sorted.reserve(records.size());
  for (std::size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

}  // namespace korvel::memory::strategy::internal
