// Runs other strategies one after another on the same context and evaluators, keeps all their
// scores and adds one "composite_aggregate" score, the plain mean of their `score` fields.
//
// The sub-strategy list is shared with the caller who gives a non-empty one: strategies added to
// it later take part in the next `execute`. A null or empty list is replaced by one of the
// strategy's own.
//
//   #include "korvel/runtime/evaluation/strategies/human_in_loop.hpp"
//   #include "korvel/runtime/evaluation/strategies/rule_based.hpp"
//
//   auto list = std::make_shared<std::vector<StrategyPtr>>(
//       std::vector<StrategyPtr>{std::make_shared<RuleBasedStrategy>()});
//   CompositeStrategy composite(list);
//   list->push_back(std::make_shared<HumanInLoopStrategy>());  // seen by the next run
//   types::EvaluationContext context;
//   EvaluatorList evaluators;  // the registered ones
//   auto scores = co_await composite.execute(context, evaluators);
#pragma once

#include <memory>
#include <vector>

#include "korvel/runtime/evaluation/strategies/strategy.hpp"

namespace korvel::runtime::evaluation::strategies {

class CompositeStrategy : public EvaluationStrategy {
 public:
  using StrategyList = std::shared_ptr<std::vector<StrategyPtr>>;

  explicit CompositeStrategy(StrategyList strategies = nullptr);

  // "composite".
  std::string name() const override;
  // Every evaluation type.
  std::vector<types::EvaluationType> supported_types() const override;
  // The scores of every held strategy, in list order (each awaited with the same context and
  // evaluators, so each makes its own evaluator pass), then the aggregate: score and normalized
  // score the mean over all of them (markers and aggregates of the sub-strategies included),
  // weight 1.0, confidence 0.7, metadata "strategy_count" and "total_scores". Nothing collected:
  // an empty list and no aggregate. A sub-strategy's failure ends the call with it; a null
  // sub-strategy is TypeError.
  async::Task<std::vector<types::EvaluationScore>> execute(
      const types::EvaluationContext& context, const EvaluatorList& evaluators) override;

  // The held list, read afresh by every `execute`.
  const StrategyList& strategies() const { return strategies_; }

 private:
  StrategyList strategies_;
};

}  // namespace korvel::runtime::evaluation::strategies
