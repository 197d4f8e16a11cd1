#include "korvel/runtime/evaluation/evaluators/plan.hpp"

#include "korvel/runtime/evaluation/evaluators/internal/sections.hpp"

namespace korvel::runtime::evaluation::evaluators {

std::string PlanEvaluator::name() const { return "plan"; }

std::vector<types::EvaluationType> PlanEvaluator::supported_types() const {
  return {types::EvaluationType::PLAN};
}

async::Task<std::vector<types::EvaluationScore>> PlanEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.plan_context) co_return std::vector<types::EvaluationScore>{};
  static const internal::WrittenScoring scoring{.completeness_metric = "plan_completeness",
                                                .full_length = 500.0,
                                                .completeness_weight = 0.6,
                                                .length_label = "Plan content length: ",
                                                .quality_metric = "plan_quality",
                                                .quality_label = "Reported plan quality: ",
                                                .metrics_metric = "plan_metrics",
                                                .metrics_label = "Plan metrics: "};
  const types::PlanContext& plan = *context.plan_context;
  co_return internal::written_scores(scoring, plan.plan_content, plan.plan_quality,
                                     plan.plan_metrics);
}

}  // namespace korvel::runtime::evaluation::evaluators
