// Making a fresh plan as the generator and the strategies do.
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/planning/contracts.hpp"

namespace korvel::runtime::planning::internal {

// "plan_" and the first 8 hex digits of a new random UUID.
std::string new_plan_id();

// A plan under a new id holding `tasks` and `dependencies` as given, built by `strategy`, with
// an empty goal id for the caller to fill in.
ExecutionPlan new_plan(std::vector<Task> tasks, DependencyMap dependencies, std::string strategy);

}  // namespace korvel::runtime::planning::internal
