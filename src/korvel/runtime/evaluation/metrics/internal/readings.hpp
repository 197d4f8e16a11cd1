// What the metrics share: reading a number from an outside map and rating a resource use against
// its limit.
#pragma once

#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::runtime::evaluation::metrics::internal {

// The number under `key` of the map `map` (a bool as 1 or 0), or 0.0 when the key is absent.
// TypeError when the value is not a number.
double number_at(const Value& map, std::string_view key);

// 1.0 for a use of 0 or less; otherwise 1.0 - use / limit, at least 0.0 (a negative limit can
// give more than 1.0). ValueError "float division by zero" for a positive use of a zero limit.
double limit_score(double use, double limit);

// The "relevance" of each of `results`, in order (0.0 where absent; TypeError for a non-number).
std::vector<double> relevances(const std::vector<Value>& results);

}  // namespace korvel::runtime::evaluation::metrics::internal
