// Evaluation strategies by name ("rule_based", ...), in the order names were first registered;
// no removal. `EvaluationStrategy` is what the registry holds: a strategy runs the evaluators
// that serve a context's type and answers their scores.
//
//   #include "korvel/runtime/evaluation/registry/evaluator_registry.hpp"
//   InMemoryStrategyRegistry strategies;
//   StrategyPtr rule_based;  // an implementation of the reader's
//   strategies.register_("rule_based", rule_based);
//   InMemoryEvaluatorRegistry registered;
//   types::EvaluationContext context;
//   auto scores = co_await strategies.get("rule_based")->execute(context, registered.all());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"
#include "korvel/runtime/evaluation/registry/internal/named_registry.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::registry {

// One way of running evaluators over a context.
class EvaluationStrategy {
 public:
  virtual ~EvaluationStrategy() = default;
  // The strategy's name, under which registries keep it.
  virtual std::string name() const = 0;
  // The evaluation types this strategy serves; a new list on every call.
  virtual std::vector<types::EvaluationType> supported_types() const = 0;
  // The scores of `evaluators` for `context`, as the strategy combines them; what an evaluator
  // raises reaches the caller. The references must stay alive until the task ends: await it at
  // once.
  virtual async::Task<std::vector<types::EvaluationScore>> execute(
      const types::EvaluationContext& context,
      const std::vector<std::shared_ptr<interfaces::EvaluatorInterface>>& evaluators) = 0;
};

using StrategyPtr = std::shared_ptr<EvaluationStrategy>;

// The evaluation area's own strategy registry (reflection has a different one of this name).
class InMemoryStrategyRegistry : public internal::NamedRegistry<StrategyPtr> {};

}  // namespace korvel::runtime::evaluation::registry
