// The six evaluation contracts in one include, and the ordered list of the public names this
// package offers. They are reached here only, not through the root evaluation package.
//
//   struct Checks : EvaluatorInterface {};  // still abstract: the contracts have no defaults
//   public_names().size();  // 6
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/interfaces/confidence.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"       // IWYU pragma: export
#include "korvel/runtime/evaluation/interfaces/metric.hpp"          // IWYU pragma: export
#include "korvel/runtime/evaluation/interfaces/recommendation.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/interfaces/runtime.hpp"         // IWYU pragma: export
#include "korvel/runtime/evaluation/interfaces/scorer.hpp"          // IWYU pragma: export

namespace korvel::runtime::evaluation::interfaces {

// "ConfidenceAssessorInterface", "EvaluatorInterface", "MetricInterface",
// "RecommendationGeneratorInterface", "EvaluationRuntimeInterface", "ScorerInterface".
std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::interfaces
