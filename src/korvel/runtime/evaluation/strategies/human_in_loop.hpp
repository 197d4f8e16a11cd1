// Runs the evaluators that serve the context's type and flags the evaluation for a person's
// review with one "human_review_required" marker score; the evaluator scores are left as given.
// Stateless.
//
//   HumanInLoopStrategy strategy;
//   types::EvaluationContext context;
//   EvaluatorList evaluators;  // the registered ones
//   auto scores = co_await strategy.execute(context, evaluators);
//   scores.back().metadata["human_review"];  // true
#pragma once

#include "korvel/runtime/evaluation/strategies/strategy.hpp"

namespace korvel::runtime::evaluation::strategies {

class HumanInLoopStrategy : public EvaluationStrategy {
 public:
  // "human_in_loop".
  std::string name() const override;
  // Every evaluation type.
  std::vector<types::EvaluationType> supported_types() const override;
  // The evaluator scores in pass order, then the marker (score, weight, normalized score and
  // confidence 1.0; metadata "human_review" true and the context's execution id and evaluation
  // type), also when no evaluator gave a score.
  async::Task<std::vector<types::EvaluationScore>> execute(
      const types::EvaluationContext& context, const EvaluatorList& evaluators) override;
};

}  // namespace korvel::runtime::evaluation::strategies
