// Each metric's normalized score, and "overall": the mean of every record's normalized score
// weighted by its weight (the `weights` entry for its name, else the record's own), present only
// when the weights add up to more than 0.
//
//   MultiCriteriaScorer scorer;
//   auto result = co_await scorer.score(std::vector<types::EvaluationScore>{}, types::ScoreMap{});
//   // {"a": 1.0, "b": 0.0, "overall": 0.25} for a (1.0, weight 1.0) and b (0.0, weight 3.0)
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/scorer.hpp"

namespace korvel::runtime::evaluation::scoring {

class MultiCriteriaScorer : public interfaces::ScorerInterface {
 public:
  // "multi_criteria".
  std::string name() const override;
  // Per-metric entries in the order of each name's first record, then the summary entries; an
  // empty map for no scores. Never fails.
  async::Task<types::ScoreMap> score(const std::vector<types::EvaluationScore>& scores,
                                     const types::ScoreMap& weights) override;
};

}  // namespace korvel::runtime::evaluation::scoring
