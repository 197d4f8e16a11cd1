#include "korvel/runtime/evaluation/scoring/weighted.hpp"

#include "korvel/runtime/evaluation/scoring/internal/weighing.hpp"

namespace korvel::runtime::evaluation::scoring {

std::string WeightedScorer::name() const { return "weighted"; }

async::Task<types::ScoreMap> WeightedScorer::score(
    const std::vector<types::EvaluationScore>& scores, const types::ScoreMap& weights) {
  types::ScoreMap result;
  if (scores.empty()) co_return result;
  for (const types::EvaluationScore& score : scores) {
    result.insert_or_assign(score.metric_name,
                            score.score * internal::effective_weight(score, weights));
  }
  double sum = 0.0;
  for (const auto& [metric, value] : result) sum += value;
  result.insert_or_assign("average", sum / static_cast<double>(result.size()));
  co_return result;
}

}  // namespace korvel::runtime::evaluation::scoring
