// Each metric's raw score times its weight (the `weights` entry for its name, else the record's
// own), and "average": the plain mean of those products over the distinct metric names.
//
//   WeightedScorer scorer;
//   auto result = co_await scorer.score(std::vector<types::EvaluationScore>{}, types::ScoreMap{});
//   // {"a": 1.0, "b": 0.9, "average": 0.95} for a (score 0.5, weight 2.0) and b (0.9, 1.0)
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/scorer.hpp"

namespace korvel::runtime::evaluation::scoring {

class WeightedScorer : public interfaces::ScorerInterface {
 public:
  // "weighted".
  std::string name() const override;
  // Per-metric entries in the order of each name's first record, then the summary entries; an
  // empty map for no scores. Never fails.
  async::Task<types::ScoreMap> score(const std::vector<types::EvaluationScore>& scores,
                                     const types::ScoreMap& weights) override;
};

}  // namespace korvel::runtime::evaluation::scoring
