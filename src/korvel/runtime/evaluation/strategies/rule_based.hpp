// The default strategy: runs the evaluators that serve the context's type and adds one
// "rule_based_composite" score, the plain mean of their scores. Stateless: one instance serves
// every evaluation.
//
//   RuleBasedStrategy strategy;
//   types::EvaluationContext context;
//   EvaluatorList evaluators;  // the registered ones
//   auto scores = co_await strategy.execute(context, evaluators);
//   scores.back().metric_name;  // "rule_based_composite" (when any evaluator gave a score)
#pragma once

#include "korvel/runtime/evaluation/strategies/strategy.hpp"

namespace korvel::runtime::evaluation::strategies {

class RuleBasedStrategy : public EvaluationStrategy {
 public:
  // "rule_based".
  std::string name() const override;
  // Every evaluation type.
  std::vector<types::EvaluationType> supported_types() const override;
  // The evaluator scores in pass order, then the composite: score and normalized score the mean
  // of their `score` fields (unclamped), weight 1.0, confidence 0.8. No composite when the pass
  // gave no score.
  async::Task<std::vector<types::EvaluationScore>> execute(
      const types::EvaluationContext& context, const EvaluatorList& evaluators) override;
};

}  // namespace korvel::runtime::evaluation::strategies
