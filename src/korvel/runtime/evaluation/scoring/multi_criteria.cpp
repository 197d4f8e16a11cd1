#include "korvel/runtime/evaluation/scoring/multi_criteria.hpp"

#include <utility>

#include "korvel/runtime/evaluation/scoring/internal/weighing.hpp"

namespace korvel::runtime::evaluation::scoring {

std::string MultiCriteriaScorer::name() const { return "multi_criteria"; }

async::Task<types::ScoreMap> MultiCriteriaScorer::score(
    const std::vector<types::EvaluationScore>& scores, const types::ScoreMap& weights) {
  if (scores.empty()) co_return types::ScoreMap{};
  internal::Weighing weighing = internal::weigh(scores, weights);
  if (weighing.total_weight > 0.0) {
    weighing.per_metric.insert_or_assign("overall", weighing.weighted_sum / weighing.total_weight);
  }
  co_return std::move(weighing.per_metric);
}

}  // namespace korvel::runtime::evaluation::scoring
