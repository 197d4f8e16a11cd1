// The one ordering rule of the prompt area's registries: ascending priority, ties in the order
// given. Each priority is read once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvel::runtime::prompt::internal {

// The pointers of `items` (anything iterable whose elements are pointers, or pairs whose
// `second` is one) sorted stably by their `priority()`.
template <class Pointer, class Range, class Project>
std::vector<Pointer> by_priority(const Range& items, Project project) {
  std::vector<std::pair<std::int64_t, Pointer>> keyed;
  for (const auto& item : items) {
    const Pointer& pointer = project(item);
    keyed.emplace_back(pointer->priority(), pointer);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Pointer> sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return sorted;
}

}  // namespace korvel::runtime::prompt::internal
