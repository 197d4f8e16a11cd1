// What the heuristic evaluators share: the score record of one criterion and the ratio of a map
// of indicators.
#pragma once

#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::evaluators::internal {

// A score of `metric_name` with a fresh v4 id, `normalized_score` equal to `score` and empty
// metadata.
types::EvaluationScore criterion_score(std::string metric_name, double score, double weight,
                                       double confidence, std::string reasoning);

// Whether `map` is a map with at least one entry.
bool has_entries(const Value& map);

// The sum of the numeric values of the non-empty map `indicators` (integers, floats, and bools
// as 1 or 0; anything else counts as nothing) over its entry count, capped at 1.0 with no lower
// bound.
double indicator_ratio(const Value& indicators);

// The share of `results` (maps) whose "success" is truthy, a result without the key counting as
// `missing_succeeds` says; 0.0 for no results.
double success_share(const std::vector<Value>& results, bool missing_succeeds);

}  // namespace korvel::runtime::evaluation::evaluators::internal
