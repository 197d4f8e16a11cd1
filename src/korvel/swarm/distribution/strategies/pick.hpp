// `pick`: the ranking shared by the scored distribution strategies.
//
// Each candidate's key is (sign × score, organization_id), sign -1 when the largest score wins;
// the smallest key wins, so equal scores go to the smallest id (code-point order), and among
// equal keys the first listed stays. A later candidate replaces the best only when its key is
// strictly smaller, so a NaN score never replaces one.
//
//   auto cheapest = pick(candidates, [](const auto& o) { return o.cost_per_request; });
//   auto freest = pick(candidates, free_capacity, /*largest=*/true);
#pragma once

#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/swarm/interfaces/registry.hpp"

namespace korvel::swarm::distribution::strategies {

// The winning element of `candidates` itself; `score` is called once per candidate in order.
// ValueError for an empty list.
template <class Score>
interfaces::OrganizationPtr pick(const interfaces::OrganizationList& candidates, Score&& score,
                                 bool largest = false) {
  if (candidates.empty()) throw host::ValueError("no candidates to choose from");
  const double sign = largest ? -1.0 : 1.0;
  const interfaces::OrganizationPtr* best = nullptr;
  double best_key = 0.0;
  for (const auto& candidate : candidates) {
    double key = sign * static_cast<double>(score(*candidate));
    if (!best || key < best_key ||
        (key == best_key && candidate->organization_id < (*best)->organization_id)) {
      best = &candidate;
      best_key = key;
    }
  }
  return *best;
}

}  // namespace korvel::swarm::distribution::strategies
