// Evaluators by name, in the order names were first registered; no removal.
//
//   #include "korvel/runtime/evaluation/evaluators/automatic.hpp"
//   InMemoryEvaluatorRegistry registered;
//   auto automatic = std::make_shared<evaluators::AutomaticEvaluator>();
//   registered.register_(automatic->name(), automatic);
//   for (const EvaluatorPtr& evaluator : registered.all()) {
//     auto scores = co_await evaluator->evaluate(types::EvaluationContext{});
//   }
#pragma once

#include <memory>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"
#include "korvel/runtime/evaluation/registry/internal/named_registry.hpp"

namespace korvel::runtime::evaluation::registry {

using EvaluatorPtr = std::shared_ptr<interfaces::EvaluatorInterface>;

class InMemoryEvaluatorRegistry : public internal::NamedRegistry<EvaluatorPtr> {};

}  // namespace korvel::runtime::evaluation::registry
