// Evaluation strategies by name ("rule_based", ...), in the order names were first registered;
// no removal. `EvaluationStrategy` is what the registry holds: a strategy runs the evaluators
// that serve a context's type and answers their scores (see strategies/strategy.hpp).
//
//   #include "korvel/runtime/evaluation/registry/evaluator_registry.hpp"
//   #include "korvel/runtime/evaluation/strategies/rule_based.hpp"
//   InMemoryStrategyRegistry by_name;
//   StrategyPtr rule_based = std::make_shared<strategies::RuleBasedStrategy>();
//   by_name.register_("rule_based", rule_based);
//   InMemoryEvaluatorRegistry registered;
//   types::EvaluationContext context;
//   auto scores = co_await by_name.get("rule_based")->execute(context, registered.all());
#pragma once

#include "korvel/runtime/evaluation/registry/internal/named_registry.hpp"
#include "korvel/runtime/evaluation/strategies/strategy.hpp"

namespace korvel::runtime::evaluation::registry {

// The strategy contract lives with the strategies; registries hold it under these names.
using strategies::EvaluationStrategy;
using strategies::StrategyPtr;

// The evaluation area's own strategy registry (reflection has a different one of this name).
class InMemoryStrategyRegistry : public internal::NamedRegistry<StrategyPtr> {};

}  // namespace korvel::runtime::evaluation::registry
