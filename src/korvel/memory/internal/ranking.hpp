// Orderings shared by the retrieval strategies and the rerankers.
//
// Scores come from models, hooks and learned weights and can be NaN; a sort whose comparator is
// not a strict weak ordering is undefined behaviour, so every score comparison goes through
// `ranks_before`, which places NaN after every number.
#pragma once

#include <cmath>
#include <vector>

#include "korvel/memory/retrieval.hpp"

namespace korvel::memory::internal {

// True when score `a` ranks before score `b`: the higher first, NaN after every number, all NaNs
// equivalent.
inline bool ranks_before(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

// Stable sort by score (highest first), then by the entry's creation time (earlier first).
// TypeError when two equal-scored entries carry times of different kinds (naive, aware).
void sort_by_score_then_time(std::vector<RetrievalResult>& results);

}  // namespace korvel::memory::internal
