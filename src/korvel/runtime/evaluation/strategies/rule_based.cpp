#include "korvel/runtime/evaluation/strategies/rule_based.hpp"

#include <fmt/format.h>

#include "korvel/host/ids.hpp"

namespace korvel::runtime::evaluation::strategies {

std::string RuleBasedStrategy::name() const { return "rule_based"; }

std::vector<types::EvaluationType> RuleBasedStrategy::supported_types() const {
  return every_evaluation_type();
}

async::Task<std::vector<types::EvaluationScore>> RuleBasedStrategy::execute(
    const types::EvaluationContext& context, const EvaluatorList& evaluators) {
  auto scores = co_await run_evaluator_pass(context, evaluators);
  if (scores.empty()) co_return scores;
  double sum = 0.0;
  for (const auto& score : scores) sum += score.score;
  const double mean = sum / static_cast<double>(scores.size());
  scores.push_back(
      {.score_id = host::uuid4(),
       .metric_name = "rule_based_composite",
       .score = mean,
       .weight = 1.0,
       .normalized_score = mean,
       .confidence = 0.8,
       .reasoning = fmt::format("Rule-based composite from {} evaluators", scores.size())});
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::strategies
