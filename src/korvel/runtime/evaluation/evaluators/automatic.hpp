// The heuristic evaluator of an execution's result: its success, its latency against a 30-second
// scale, and the ratio of its numeric metadata indicators.
//
//   AutomaticEvaluator automatic;
//   types::EvaluationContext context;
//   context.execution_result.duration_ms = 1200.0;
//   auto scores = co_await automatic.evaluate(context);
//   // "execution_success" always; "execution_latency" when duration_ms > 0;
//   // "execution_metadata" when the result's metadata has entries
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class AutomaticEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "automatic".
  std::string name() const override;
  // [AUTOMATIC].
  std::vector<types::EvaluationType> supported_types() const override;
  // One to three scores from `context.execution_result`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
