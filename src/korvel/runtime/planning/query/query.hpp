// The names of the query planning package: the plan a query planner makes and its intents.
// Planners are reached through their own headers (planner.hpp, rules.hpp, llm.hpp).
//
//   QueryPlan plan{.original = "q", .rewritten = "q", .intent = IntentType::VERIFY};
#pragma once

#include "korvel/runtime/planning/query/models.hpp"
