// The evaluation error family: `EvaluationError` under `KorvelError` and seven kinds derived from
// it. Three fix their code and build message and details from their arguments; the others take
// the root error's message, code and details. Nothing in the evaluation packages raises them:
// evaluations fail as data (a result with a failed or cancelled status). They are offered for
// callers to raise and catch, by class or by code.
//
//   try {
//     throw EvaluationTimeoutError(30.0);
//   } catch (const EvaluationError& e) {
//     e.what();     // "Evaluation timed out after 30.0s"
//     e.code();     // "EVALUATION_TIMEOUT"
//     e.details();  // {"timeout": 30.0}
//   }
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

#include "korvel/errors/base.hpp"

namespace korvel::runtime::evaluation::types {

KORVEL_DECLARE_ERROR(EvaluationError, KorvelError);

// An evaluation ran past `timeout` seconds. Code "EVALUATION_TIMEOUT", details {"timeout"}.
class EvaluationTimeoutError : public EvaluationError {
 public:
  explicit EvaluationTimeoutError(double timeout);
  std::string_view class_name() const noexcept override { return "EvaluationTimeoutError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(EvaluationTimeoutError);
  }
};

// A budget of `budget_type` was spent. Code "EVALUATION_BUDGET_EXCEEDED", details
// {"budget_type", "limit", "actual"}; the message names the budget type alone.
class EvaluationBudgetExceededError : public EvaluationError {
 public:
  EvaluationBudgetExceededError(std::string_view budget_type, double limit, double actual);
  std::string_view class_name() const noexcept override { return "EvaluationBudgetExceededError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(EvaluationBudgetExceededError);
  }
};

KORVEL_DECLARE_ERROR(EvaluationStrategyError, EvaluationError);
KORVEL_DECLARE_ERROR(EvaluationEvaluatorError, EvaluationError);
KORVEL_DECLARE_ERROR(EvaluationScoringError, EvaluationError);
KORVEL_DECLARE_ERROR(EvaluationMetricError, EvaluationError);

// No evaluation `evaluation_id`. Code "EVALUATION_NOT_FOUND", details {"evaluation_id"}.
class EvaluationNotFoundError : public EvaluationError {
 public:
  explicit EvaluationNotFoundError(std::string_view evaluation_id);
  std::string_view class_name() const noexcept override { return "EvaluationNotFoundError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(EvaluationNotFoundError);
  }
};

}  // namespace korvel::runtime::evaluation::types
