// The heuristic evaluator of an execution's tool use: the share of tool results that report
// success, and the ratio of its numeric tool indicators.
//
//   ToolResultEvaluator tool;
//   auto scores = co_await tool.evaluate(types::EvaluationContext{});
//   // none without a tool context; "tool_success_rate", then "tool_metrics" when tool_metrics
//   // has entries
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class ToolResultEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "tool_result".
  std::string name() const override;
  // [TOOL_RESULT].
  std::vector<types::EvaluationType> supported_types() const override;
  // Zero to two scores from `context.tool_context`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
