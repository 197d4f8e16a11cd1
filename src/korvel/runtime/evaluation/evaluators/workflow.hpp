// The heuristic evaluator of an execution's result alone: its success, how much output it left
// (the display form of the output against 500 characters) and its latency against 30 seconds.
//
//   WorkflowEvaluator workflow;
//   auto scores = co_await workflow.evaluate(types::EvaluationContext{});
//   // "workflow_success", "workflow_output_completeness", then "workflow_latency" when
//   // duration_ms > 0
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class WorkflowEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "workflow".
  std::string name() const override;
  // [WORKFLOW].
  std::vector<types::EvaluationType> supported_types() const override;
  // Two or three scores from `context.execution_result`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
