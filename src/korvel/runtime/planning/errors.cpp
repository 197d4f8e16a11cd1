#include "korvel/runtime/planning/errors.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"

namespace korvel::runtime::planning::errors {

using ::korvel::errors::cleaned;
using ::korvel::errors::single_quoted;

PlanningNotFoundError::PlanningNotFoundError(std::string_view plan_id)
    : PlanningError(fmt::format("Plan {} not found", single_quoted(plan_id)), "PLANNING_NOT_FOUND",
                    {{"plan_id", cleaned(plan_id)}}) {}

PlanningValidationError::PlanningValidationError(std::string_view reason)
    : PlanningError("Planning validation failed: " + cleaned(reason), "PLANNING_VALIDATION_ERROR",
                    {{"reason", cleaned(reason)}}) {}

PlanningTimeoutError::PlanningTimeoutError(double timeout_ms)
    : PlanningError(fmt::format("Planning timed out after {}ms", host::repr_float(timeout_ms)),
                    "PLANNING_TIMEOUT", {{"timeout_ms", timeout_ms}}) {}

PlanningStrategyError::PlanningStrategyError(std::string_view strategy, std::string_view reason)
    : PlanningError(fmt::format("Strategy {} failed: {}", single_quoted(strategy), cleaned(reason)),
                    "PLANNING_STRATEGY_ERROR",
                    {{"strategy", cleaned(strategy)}, {"reason", cleaned(reason)}}) {}

PlanningReplanError::PlanningReplanError(std::string_view plan_id, std::string_view reason)
    : PlanningError(
          fmt::format("Replan failed for {}: {}", single_quoted(plan_id), cleaned(reason)),
          "PLANNING_REPLAN_ERROR", {{"plan_id", cleaned(plan_id)}, {"reason", cleaned(reason)}}) {}

}  // namespace korvel::runtime::planning::errors
