// A caller's constraints on which retrieval providers a plan may use. How a planner applies
// them is the planner's business; weights and the minimum score travel unread by the library.
//
//   SourceSelectionPolicy policy{.blocked_providers = std::vector<std::string>{"web"},
//                                .max_providers = 2};
//   policy.provider_top_k.insert_or_assign("memory", 7);
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"

namespace korvel::runtime::planning::retrieval {

struct SourceSelectionPolicy {
  // When non-empty, only these ids may be chosen; unset and empty both mean no restriction.
  std::optional<std::vector<std::string>> allowed_providers{};
  // When non-empty, these ids are never chosen.
  std::optional<std::vector<std::string>> blocked_providers{};
  host::OrderedMap<std::string, double> provider_weights{};
  double min_score = 0.0;
  std::int64_t max_providers = 3;
  // Per-provider replacement of the planner's candidate count.
  host::OrderedMap<std::string, std::int64_t> provider_top_k{};
  bool operator==(const SourceSelectionPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(SourceSelectionPolicy, (),
                      (allowed_providers, blocked_providers, provider_weights, min_score,
                       max_providers, provider_top_k))
using host::operators::operator<<;

}  // namespace korvel::runtime::planning::retrieval
