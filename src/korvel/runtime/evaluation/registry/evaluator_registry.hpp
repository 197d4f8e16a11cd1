// Evaluators by name, in the order names were first registered; no removal.
//
//   InMemoryEvaluatorRegistry evaluators;
//   auto automatic = std::make_shared<evaluators::AutomaticEvaluator>();
//   evaluators.register_(automatic->name(), automatic);
//   for (const auto& evaluator : evaluators.all()) { ... }
#pragma once

#include <memory>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"
#include "korvel/runtime/evaluation/registry/internal/named_registry.hpp"

namespace korvel::runtime::evaluation::registry {

using EvaluatorPtr = std::shared_ptr<interfaces::EvaluatorInterface>;

class InMemoryEvaluatorRegistry : public internal::NamedRegistry<EvaluatorPtr> {};

}  // namespace korvel::runtime::evaluation::registry
