// The heuristic evaluator of an execution's memory use: the share of memory results that report
// success, and the ratio of its numeric memory indicators.
//
//   MemoryQualityEvaluator memory;
//   auto scores = co_await memory.evaluate(types::EvaluationContext{});
//   // none without a memory context; "memory_operation_success", then "memory_metrics" when
//   // memory_metrics has entries
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class MemoryQualityEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "memory_quality".
  std::string name() const override;
  // [MEMORY_QUALITY].
  std::vector<types::EvaluationType> supported_types() const override;
  // Zero to two scores from `context.memory_context`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
