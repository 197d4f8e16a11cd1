// The evaluation error family under the evaluation package's own path: the very classes of
// `types/errors.hpp`, so a handler written against either catches the same errors.
//
//   try {
//     throw EvaluationNotFoundError("e-1");
//   } catch (const EvaluationError& e) {
//     e.code();  // "EVALUATION_NOT_FOUND"
//   }
#pragma once

#include "korvel/runtime/evaluation/types/errors.hpp"  // IWYU pragma: export

namespace korvel::runtime::evaluation {

using types::EvaluationBudgetExceededError;
using types::EvaluationError;
using types::EvaluationEvaluatorError;
using types::EvaluationMetricError;
using types::EvaluationNotFoundError;
using types::EvaluationScoringError;
using types::EvaluationStrategyError;
using types::EvaluationTimeoutError;

}  // namespace korvel::runtime::evaluation
