#include "korvel/runtime/evaluation/strategies/human_in_loop.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/ids.hpp"

namespace korvel::runtime::evaluation::strategies {

std::string HumanInLoopStrategy::name() const { return "human_in_loop"; }

std::vector<types::EvaluationType> HumanInLoopStrategy::supported_types() const {
  return every_evaluation_type();
}

async::Task<std::vector<types::EvaluationScore>> HumanInLoopStrategy::execute(
    const types::EvaluationContext& context, const EvaluatorList& evaluators) {
  auto scores = co_await run_evaluator_pass(context, evaluators);
  scores.push_back({.score_id = host::uuid4(),
                    .metric_name = "human_review_required",
                    .score = 1.0,
                    .weight = 1.0,
                    .normalized_score = 1.0,
                    .confidence = 1.0,
                    .reasoning = "Evaluation marked for human review",
                    .metadata = {{"human_review", true},
                                 {"execution_id", context.execution_id},
                                 {"evaluation_type", host::to_string(context.evaluation_type)}}});
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::strategies
