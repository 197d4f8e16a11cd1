// The names of the retrieval planning package: the execution plan, its provider plans and the
// source-selection policy. `with_tenant`, `with_budget` (models.hpp) and the planners
// (planner.hpp, rules.hpp) are reached through their own headers.
//
//   SourceSelectionPolicy policy{.max_providers = 1};
//   RetrievalExecutionPlan plan{.fusion = "none"};
#pragma once

#include "korvel/runtime/planning/retrieval/models.hpp"
#include "korvel/runtime/planning/retrieval/policy.hpp"
