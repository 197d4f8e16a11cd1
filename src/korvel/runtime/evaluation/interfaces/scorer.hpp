// The shape of a score aggregator: folds scores and a map of weights into named numbers.
//
//   class Mean : public ScorerInterface {
//    public:
//     std::string name() const override { return "mean"; }
//     async::Task<types::ScoreMap> score(const std::vector<types::EvaluationScore>& scores,
//                                        const types::ScoreMap&) override {
//       double sum = 0.0;
//       for (const auto& s : scores) sum += s.score;
//       types::ScoreMap out;
//       out.insert_or_assign("mean", scores.empty() ? 0.0 : sum / scores.size());
//       co_return out;
//     }
//   };
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::interfaces {

class ScorerInterface {
 public:
  virtual ~ScorerInterface() = default;
  // The scorer's name.
  virtual std::string name() const = 0;
  // Aggregates of `scores` under `weights` (keyed by text); the keys of the answer and how
  // weights meet scores are the scorer's own. Both arguments must stay alive until the task
  // ends: await it at once.
  virtual async::Task<types::ScoreMap> score(const std::vector<types::EvaluationScore>& scores,
                                             const types::ScoreMap& weights) = 0;
};

}  // namespace korvel::runtime::evaluation::interfaces
