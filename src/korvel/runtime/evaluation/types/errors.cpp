#include "korvel/runtime/evaluation/types/errors.hpp"

#include "korvel/host/text.hpp"

namespace korvel::runtime::evaluation::types {

using errors::cleaned;

EvaluationTimeoutError::EvaluationTimeoutError(double timeout)
    : EvaluationError("Evaluation timed out after " + host::repr_float(timeout) + "s",
                      "EVALUATION_TIMEOUT", {{"timeout", timeout}}) {}

EvaluationBudgetExceededError::EvaluationBudgetExceededError(std::string_view budget_type,
                                                             double limit, double actual)
    : EvaluationError(
          "Evaluation budget exceeded: " + cleaned(budget_type), "EVALUATION_BUDGET_EXCEEDED",
          {{"budget_type", cleaned(budget_type)}, {"limit", limit}, {"actual", actual}}) {}

EvaluationNotFoundError::EvaluationNotFoundError(std::string_view evaluation_id)
    : EvaluationError("Evaluation '" + cleaned(evaluation_id) + "' not found",
                      "EVALUATION_NOT_FOUND", {{"evaluation_id", cleaned(evaluation_id)}}) {}

}  // namespace korvel::runtime::evaluation::types
