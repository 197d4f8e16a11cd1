// Goal and task planning in one include: the goal, task, plan, request and result records with
// their enumerations, the five planning errors, the component interfaces, the default goal
// analyzer, task decomposer, plan generator, validator and optimizer, the two strategies, the
// in-memory plan registry, the planning runtime and the planning log. The errors' common base
// stays in `planning::errors`.
//
//   #include "korvel/runtime/planning.hpp"
//   korvel::runtime::planning::PlanningRuntime planning;
//   auto result = co_await planning.plan({.goal = {.id = "g1", .description = "Ship the beta"}});
#pragma once

#include "korvel/runtime/planning/contracts.hpp"
#include "korvel/runtime/planning/errors.hpp"
#include "korvel/runtime/planning/goal.hpp"
#include "korvel/runtime/planning/interfaces.hpp"
#include "korvel/runtime/planning/observability.hpp"
#include "korvel/runtime/planning/plan.hpp"
#include "korvel/runtime/planning/registry.hpp"
#include "korvel/runtime/planning/runtime.hpp"
#include "korvel/runtime/planning/strategies.hpp"
#include "korvel/runtime/planning/task.hpp"

namespace korvel::runtime::planning {

using errors::PlanningNotFoundError;
using errors::PlanningReplanError;
using errors::PlanningStrategyError;
using errors::PlanningTimeoutError;
using errors::PlanningValidationError;

}  // namespace korvel::runtime::planning
