#include "korvel/runtime/evaluation/scoring/internal/weighing.hpp"

namespace korvel::runtime::evaluation::scoring::internal {

double effective_weight(const types::EvaluationScore& score, const types::ScoreMap& weights) {
  const double* weight = weights.get(score.metric_name);
  return weight == nullptr ? score.weight : *weight;
}

Weighing weigh(const std::vector<types::EvaluationScore>& scores, const types::ScoreMap& weights) {
  Weighing weighing;
  for (const types::EvaluationScore& score : scores) {
    const double weight = effective_weight(score, weights);
    weighing.weighted_sum += score.normalized_score * weight;
    weighing.total_weight += weight;
    weighing.per_metric.insert_or_assign(score.metric_name, score.normalized_score);
  }
  return weighing;
}

}  // namespace korvel::runtime::evaluation::scoring::internal
