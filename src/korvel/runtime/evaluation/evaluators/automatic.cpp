#include "korvel/runtime/evaluation/evaluators/automatic.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::evaluators {

using internal::criterion_score;

std::string AutomaticEvaluator::name() const { return "automatic"; }

std::vector<types::EvaluationType> AutomaticEvaluator::supported_types() const {
  return {types::EvaluationType::AUTOMATIC};
}

async::Task<std::vector<types::EvaluationScore>> AutomaticEvaluator::evaluate(
    const types::EvaluationContext& context) {
  const types::ExecutionResult& result = context.execution_result;
  std::vector<types::EvaluationScore> scores;
  scores.push_back(
      criterion_score("execution_success", result.success ? 1.0 : 0.0, 1.0, 0.9,
                      result.success ? "Execution success: True" : "Execution success: False"));
  if (result.duration_ms > 0) {
    scores.push_back(
        criterion_score("execution_latency", std::max(0.0, 1.0 - result.duration_ms / 30000.0), 0.5,
                        0.7, fmt::format("Execution duration: {:.0f}ms", result.duration_ms)));
  }
  if (internal::has_entries(result.metadata)) {
    scores.push_back(
        criterion_score("execution_metadata", internal::indicator_ratio(result.metadata), 0.3, 0.5,
                        fmt::format("Execution metadata: {} indicators", result.metadata.size())));
  }
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::evaluators
