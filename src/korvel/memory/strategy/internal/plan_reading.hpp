// What the strategies read of a plan beyond its fields: checked bounds and learned weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvel/memory/plan.hpp"
#include "korvel/memory/scoring.hpp"

namespace korvel::memory::strategy::internal {

// A result bound as a count: absent stays absent (no bound). ValueError naming `field` for a
// negative value, which has no meaning as a number of results.
std::optional<std::size_t> checked_bound(std::optional<std::int64_t> value, std::string_view field);

// The plan's effective_k, checked (the field named is the one it came from).
std::optional<std::size_t> checked_effective_k(const MemoryPlan& plan);

// The weights learned for the caller's tenant, from the plan's metadata "scoring_policy": absent
// when the key is missing or its value is empty. TypeError for a value that is not a map.
std::optional<ScoringPolicy> learned_policy(const MemoryPlan& plan);

// Keeps the first `bound` items (all of them when absent).
template <class T>
void cut(std::vector<T>& items, std::optional<std::size_t> bound) {
  if (bound && items.size() > *bound) items.erase(items.begin() + *bound, items.end());
}

}  // namespace korvel::memory::strategy::internal
