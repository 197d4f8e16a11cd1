// Runs one evaluation of one execution: builds the evaluation context from the request, hands it
// and the evaluators to a strategy, and folds the strategy's scores into a result with a score
// map, an overall score (their mean) and a quality band. An ordinary error anywhere on the way
// gives a FAILED result instead of reaching the caller, and so does a CancelledError a step raised
// while nobody cancelled the caller; a cancel of the caller still reaches it. The
// pipeline holds no state: one instance serves any number of evaluations at the same time.
//
//   #include "korvel/runtime/evaluation/strategies/rule_based.hpp"
//   EvaluationPipeline pipeline;
//   strategies::EvaluatorList evaluators;  // the registered ones
//   types::EvaluationRequest request{
//       .execution_id = "run-1",
//       .execution_result = {.output = {{"response", "Paris"}, {"contexts", {"Paris is..."}}}},
//       .evaluation_type = types::EvaluationType::RESPONSE};
//   auto strategy = std::make_shared<strategies::RuleBasedStrategy>();
//   types::EvaluationResultPtr result =
//       co_await pipeline.execute(request, strategy, evaluators);  // evaluation_id left empty
#pragma once

#include <optional>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/evaluation/strategies/strategy.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::pipeline {

class EvaluationPipeline {
 public:
  // Evaluates `request` with `strategy` over `evaluators` and answers a new result with an empty
  // `evaluation_id`: COMPLETED with the score map (a repeated metric keeps its first place and
  // its last value), the overall score (mean of the map, unclamped), its quality assessment
  // (threshold 0.5, reasoning "Based on N scores") and the run statistics; FAILED with only
  // `metrics.duration_ms` set when anything raises an ordinary error, a null strategy or an
  // output "contexts" that is not a list included. The request's execution result moves into the
  // context. `evaluators` must stay alive until the task ends: await it at once.
  async::Task<types::EvaluationResultPtr> execute(
      types::EvaluationRequest request, strategies::StrategyPtr strategy,
      const strategies::EvaluatorList& evaluators) const;

  // The answer under "response" of the output (under "answer" only when "response" is absent) in
  // plain text form; none when that value is falsy or the output is empty.
  static std::optional<types::ResponseContext> build_response_context(
      const types::ExecutionResult& execution_result);

  // The output's "contexts" list as knowledge results: maps as they are, any other element as
  // {"content": its plain text form}; none when "contexts" is absent or falsy. Raises TypeError
  // when it is present, truthy and not a list.
  static std::optional<types::KnowledgeContext> build_knowledge_context(
      const types::ExecutionResult& execution_result);

  // The quality band of `score`: at least 0.9 EXCELLENT, 0.7 GOOD, 0.5 AVERAGE, 0.3 POOR, else
  // CRITICAL (NaN included).
  static types::QualityCategory categorize(double score) noexcept;
};

}  // namespace korvel::runtime::evaluation::pipeline
