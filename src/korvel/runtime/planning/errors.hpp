// Errors of goal and task planning, for callers and for other implementations of the planning
// interfaces: a missing plan, a rejected plan, a time-out, a failing strategy, a failed replan.
// The default components never raise them; they report absence and rejection as data.
//
// `errors::PlanningError` is the base of the five coded errors; the planning package publishes
// the five (`planning::PlanningNotFoundError`, ...), the base stays in this namespace. Each error
// fixes its code, builds its message from its arguments and keeps the arguments in `details`.
//
//   namespace planning = korvel::runtime::planning;
//   try {
//     throw planning::errors::PlanningTimeoutError(2500.0);
//   } catch (const planning::errors::PlanningError& e) {
//     // e.what(): "Planning timed out after 2500.0ms", e.code(): "PLANNING_TIMEOUT"
//   }
#pragma once

#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::runtime::planning::errors {

// Base of the planning errors; takes the root error's message, code and details.
class PlanningError : public ::korvel::errors::KorvelError {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "PlanningError"; }
};

// No plan has `plan_id`. Code "PLANNING_NOT_FOUND", details {"plan_id"}.
class PlanningNotFoundError : public PlanningError {
 public:
  explicit PlanningNotFoundError(std::string_view plan_id);
  std::string_view class_name() const noexcept override { return "PlanningNotFoundError"; }
};

// A plan was rejected. Code "PLANNING_VALIDATION_ERROR", details {"reason"}.
class PlanningValidationError : public PlanningError {
 public:
  explicit PlanningValidationError(std::string_view reason);
  std::string_view class_name() const noexcept override { return "PlanningValidationError"; }
};

// Planning outlived `timeout_ms`. Code "PLANNING_TIMEOUT", details {"timeout_ms"} (a number).
class PlanningTimeoutError : public PlanningError {
 public:
  explicit PlanningTimeoutError(double timeout_ms);
  std::string_view class_name() const noexcept override { return "PlanningTimeoutError"; }
};

// A strategy failed. Code "PLANNING_STRATEGY_ERROR", details {"strategy", "reason"}.
class PlanningStrategyError : public PlanningError {
 public:
  PlanningStrategyError(std::string_view strategy, std::string_view reason);
  std::string_view class_name() const noexcept override { return "PlanningStrategyError"; }
};

// Replanning `plan_id` failed. Code "PLANNING_REPLAN_ERROR", details {"plan_id", "reason"}.
class PlanningReplanError : public PlanningError {
 public:
  PlanningReplanError(std::string_view plan_id, std::string_view reason);
  std::string_view class_name() const noexcept override { return "PlanningReplanError"; }
};

}  // namespace korvel::runtime::planning::errors
