#include "korvel/runtime/evaluation/evaluators/tool_result.hpp"

#include "korvel/runtime/evaluation/evaluators/internal/sections.hpp"

namespace korvel::runtime::evaluation::evaluators {

std::string ToolResultEvaluator::name() const { return "tool_result"; }

std::vector<types::EvaluationType> ToolResultEvaluator::supported_types() const {
  return {types::EvaluationType::TOOL_RESULT};
}

async::Task<std::vector<types::EvaluationScore>> ToolResultEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.tool_context) co_return std::vector<types::EvaluationScore>{};
  static const internal::ActivityScoring scoring{.success_metric = "tool_success_rate",
                                                 .success_confidence = 0.9,
                                                 .issued_noun = " tool calls succeeded",
                                                 .metrics_metric = "tool_metrics",
                                                 .metrics_label = "Tool metrics: "};
  const types::ToolContext& tools = *context.tool_context;
  co_return internal::activity_scores(scoring, tools.tool_calls, tools.tool_results,
                                      tools.tool_metrics);
}

}  // namespace korvel::runtime::evaluation::evaluators
