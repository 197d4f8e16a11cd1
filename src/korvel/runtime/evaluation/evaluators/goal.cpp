#include "korvel/runtime/evaluation/evaluators/goal.hpp"

#include <fmt/format.h>

#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::evaluators {

using internal::criterion_score;

std::string GoalEvaluator::name() const { return "goal"; }

std::vector<types::EvaluationType> GoalEvaluator::supported_types() const {
  return {types::EvaluationType::GOAL};
}

async::Task<std::vector<types::EvaluationScore>> GoalEvaluator::evaluate(
    const types::EvaluationContext& context) {
  std::vector<types::EvaluationScore> scores;
  if (!context.goal_context) co_return scores;
  const types::GoalContext& goal = *context.goal_context;
  scores.push_back(criterion_score("goal_achievement", goal.goal_status == "completed" ? 1.0 : 0.3,
                                   1.0, 0.9, "Goal status: " + goal.goal_status));
  if (internal::has_entries(goal.goal_metrics)) {
    scores.push_back(criterion_score(
        "goal_metrics_quality", internal::indicator_ratio(goal.goal_metrics), 0.8, 0.7,
        fmt::format("Goal metrics present: {} indicators", goal.goal_metrics.size())));
  }
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::evaluators
