// The heuristic evaluator of a plan: its length against 500 characters, its reported quality,
// and the ratio of its numeric indicators.
//
//   PlanEvaluator plan;
//   auto scores = co_await plan.evaluate(types::EvaluationContext{});
//   // none without a plan context; "plan_completeness", "plan_quality", then "plan_metrics"
//   // when plan_metrics has entries
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class PlanEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "plan".
  std::string name() const override;
  // [PLAN].
  std::vector<types::EvaluationType> supported_types() const override;
  // Zero, two or three scores from `context.plan_context`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
