#include "korvel/runtime/evaluation/scoring/composite.hpp"

#include <utility>

#include "korvel/runtime/evaluation/scoring/internal/weighing.hpp"

namespace korvel::runtime::evaluation::scoring {

std::string CompositeScorer::name() const { return "composite"; }

async::Task<types::ScoreMap> CompositeScorer::score(
    const std::vector<types::EvaluationScore>& scores, const types::ScoreMap& weights) {
  if (scores.empty()) co_return types::ScoreMap{};
  internal::Weighing weighing = internal::weigh(scores, weights);
  types::ScoreMap& result = weighing.per_metric;
  if (weighing.total_weight > 0.0) {
    result.insert_or_assign("weighted_overall", weighing.weighted_sum / weighing.total_weight);
  }
  double sum = 0.0;
  for (const types::EvaluationScore& score : scores) sum += score.normalized_score;
  result.insert_or_assign("simple_average", sum / static_cast<double>(scores.size()));
  // Both read back from the map, where a metric named like a summary key was overwritten.
  const double simple = result.at("simple_average");
  result.insert_or_assign("overall", weighing.total_weight > 0.0
                                         ? (result.at("weighted_overall") + simple) / 2.0
                                         : simple);
  co_return std::move(result);
}

}  // namespace korvel::runtime::evaluation::scoring
