// The five evaluation registries in one include, and the ordered list of the public names this
// package offers.
//
//   InMemoryEvaluationRegistry results;
//   public_names().front();  // "InMemoryEvaluationRegistry"
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/registry/evaluation_registry.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/evaluator_registry.hpp"   // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/metric_registry.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/scorer_registry.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/strategy_registry.hpp"    // IWYU pragma: export

namespace korvel::runtime::evaluation::registry {

// "InMemoryEvaluationRegistry", "InMemoryEvaluatorRegistry", "InMemoryScorerRegistry",
// "InMemoryMetricRegistry", "InMemoryStrategyRegistry".
std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::registry
