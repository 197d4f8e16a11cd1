#include "korvel/runtime/evaluation/evaluators/workflow.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::evaluators {

using internal::criterion_score;

std::string WorkflowEvaluator::name() const { return "workflow"; }

std::vector<types::EvaluationType> WorkflowEvaluator::supported_types() const {
  return {types::EvaluationType::WORKFLOW};
}

async::Task<std::vector<types::EvaluationScore>> WorkflowEvaluator::evaluate(
    const types::EvaluationContext& context) {
  const types::ExecutionResult& result = context.execution_result;
  std::vector<types::EvaluationScore> scores;
  scores.push_back(
      criterion_score("workflow_success", result.success ? 1.0 : 0.0, 1.0, 0.9,
                      result.success ? "Execution success: True" : "Execution success: False"));
  const bool has_output = internal::has_entries(result.output);
  const double completeness =
      has_output
          ? std::min(static_cast<double>(host::unicode::length(host::repr(result.output))) / 500.0,
                     1.0)
          : 0.0;
  scores.push_back(criterion_score("workflow_output_completeness", completeness, 0.6, 0.5,
                                   has_output ? "Output present: True" : "Output present: False"));
  if (result.duration_ms > 0.0) {
    scores.push_back(
        criterion_score("workflow_latency", std::max(1.0 - result.duration_ms / 30000.0, 0.0), 0.4,
                        0.7, fmt::format("Execution duration: {:.0f}ms", result.duration_ms)));
  }
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::evaluators
