// The heuristic evaluator of a response: its length against 1000 characters, its reported
// quality, and the ratio of its numeric indicators.
//
//   ResponseEvaluator response;
//   auto scores = co_await response.evaluate(types::EvaluationContext{});
//   // none without a response context; "response_completeness", "response_quality", then
//   // "response_metrics" when response_metrics has entries
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class ResponseEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "response".
  std::string name() const override;
  // [RESPONSE].
  std::vector<types::EvaluationType> supported_types() const override;
  // Zero, two or three scores from `context.response_context`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
