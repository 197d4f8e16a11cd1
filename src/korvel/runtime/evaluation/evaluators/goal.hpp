// The heuristic evaluator of a goal: whether its status reads "completed", and the ratio of its
// numeric metric indicators.
//
//   GoalEvaluator goal;
//   types::EvaluationContext context;
//   context.goal_context = types::GoalContext{.goal_status = "completed"};
//   auto scores = co_await goal.evaluate(context);
//   // none without a goal context; "goal_achievement" (1.0 or 0.3), then
//   // "goal_metrics_quality" when goal_metrics has entries
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class GoalEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "goal".
  std::string name() const override;
  // [GOAL].
  std::vector<types::EvaluationType> supported_types() const override;
  // Zero to two scores from `context.goal_context`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
