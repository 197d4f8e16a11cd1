// Each metric's normalized score, "weighted_overall" (as the multi-criteria "overall", present
// only when the weights add up to more than 0), "simple_average" (every record's normalized
// score, unweighted) and "overall": the mean of the two, or "simple_average" alone without a
// weighted mean.
//
//   CompositeScorer scorer;
//   auto result = co_await scorer.score(std::vector<types::EvaluationScore>{}, types::ScoreMap{});
//   // {"a": 1.0, "b": 0.0, "weighted_overall": 0.25, "simple_average": 0.5, "overall": 0.375}
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/scorer.hpp"

namespace korvel::runtime::evaluation::scoring {

class CompositeScorer : public interfaces::ScorerInterface {
 public:
  // "composite".
  std::string name() const override;
  // Per-metric entries in the order of each name's first record, then the summary entries; an
  // empty map for no scores. Never fails.
  async::Task<types::ScoreMap> score(const std::vector<types::EvaluationScore>& scores,
                                     const types::ScoreMap& weights) override;
};

}  // namespace korvel::runtime::evaluation::scoring
