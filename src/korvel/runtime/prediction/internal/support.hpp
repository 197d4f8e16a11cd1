// How much a set of supporting prediction views is worth to a lesson: the views of one
// namespace, their independence groups, and the largest number of them that share neither a
// group nor a reference class.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvel/runtime/prediction/view.hpp"

namespace korvel::runtime::prediction::internal {

// The group within which predictions are not independent: (false, hypothesis set) for a
// prediction in a set, (true, its id) otherwise, so a set named like an id is still another.
using IndependenceGroup = std::pair<bool, std::string>;
// A reference class; absent is one class of its own.
using ReferenceClass = std::optional<std::string>;

// Rows split into readable views and unreadable predictions, each in input order.
struct ViewSplit {
  std::vector<const PredictionView*> readable;
  std::vector<const UnreadablePrediction*> unreadable;
};
ViewSplit partition_views(std::span<const ViewRow> rows);

IndependenceGroup independence_group(const PredictionView& view);

// The views whose prediction's tenant is exactly `ns`, in order.
std::vector<const PredictionView*> in_namespace(std::span<const PredictionView* const> views,
                                                const std::string& ns);

// The size of a maximum matching between the views' groups and classes (augmenting paths on an
// explicit stack, so no recursion however long a displacement chain grows).
std::int64_t independent_support(std::span<const PredictionView* const> views);

}  // namespace korvel::runtime::prediction::internal
