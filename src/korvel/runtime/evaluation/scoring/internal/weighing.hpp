// What the weighted-mean scorers share: each metric's normalized score and the weighted sums.
#pragma once

#include <vector>

#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::scoring::internal {

// The weight of `score`: the entry of `weights` for its metric name when present (0.0 included),
// else its own weight.
double effective_weight(const types::EvaluationScore& score, const types::ScoreMap& weights);

// Each metric's normalized score (a later record of a name replacing the value in place), and the
// sums over every record of normalized score times weight and of the weights.
struct Weighing {
  types::ScoreMap per_metric;
  double weighted_sum = 0.0;
  double total_weight = 0.0;
};
Weighing weigh(const std::vector<types::EvaluationScore>& scores, const types::ScoreMap& weights);

}  // namespace korvel::runtime::evaluation::scoring::internal
