// The shape every evaluation strategy shares: a strategy decides which evaluators run over one
// context and how their scores are put together. Registries, the pipeline and strategies that
// combine others hold strategies through `StrategyPtr`; `run_evaluator_pass` is the walk most
// strategies start from.
//
//   class OnlyTheEvaluators : public EvaluationStrategy {
//    public:
//     std::string name() const override { return "only_the_evaluators"; }
//     std::vector<types::EvaluationType> supported_types() const override {
//       return every_evaluation_type();
//     }
//     async::Task<std::vector<types::EvaluationScore>> execute(
//         const types::EvaluationContext& context,
//         const EvaluatorList& evaluators) override {
//       co_return co_await run_evaluator_pass(context, evaluators);
//     }
//   };
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::strategies {

using EvaluatorList = std::vector<std::shared_ptr<interfaces::EvaluatorInterface>>;

// One way of running evaluators over a context.
class EvaluationStrategy {
 public:
  virtual ~EvaluationStrategy() = default;
  // The strategy's name, under which registries keep it.
  virtual std::string name() const = 0;
  // The evaluation types this strategy serves; a new list on every call.
  virtual std::vector<types::EvaluationType> supported_types() const = 0;
  // The scores of `evaluators` for `context`, as the strategy combines them; the caller owns the
  // list. What an evaluator raises reaches the caller unchanged. The references must stay alive
  // until the task ends: await it at once.
  virtual async::Task<std::vector<types::EvaluationScore>> execute(
      const types::EvaluationContext& context, const EvaluatorList& evaluators) = 0;
};

using StrategyPtr = std::shared_ptr<EvaluationStrategy>;

// Every evaluation type, in declaration order; a new list on every call.
std::vector<types::EvaluationType> every_evaluation_type();

// The scores of the evaluators whose `supported_types` hold the context's type, awaited one after
// another in list order; the others are not called. A failure ends the pass with that failure.
async::Task<std::vector<types::EvaluationScore>> run_evaluator_pass(
    const types::EvaluationContext& context, const EvaluatorList& evaluators);

}  // namespace korvel::runtime::evaluation::strategies
