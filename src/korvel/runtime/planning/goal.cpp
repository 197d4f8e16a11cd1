#include "korvel/runtime/planning/goal.hpp"

#include <algorithm>

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::planning {

namespace {

const char* difficulty_of(double complexity) {
  if (complexity < 0.3) return "easy";
  if (complexity < 0.7) return "medium";
  return "hard";
}

// max(1, ⌊complexity × factor⌋); the score is never negative, so truncation is the floor.
std::int64_t at_least_one(double complexity, double factor) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(complexity * factor));
}

}  // namespace

GoalModel GoalAnalyzer::analyze(const Goal& goal) const {
  const auto length = static_cast<double>(unicode::length(goal.description));
  const double complexity = std::min(length / 100.0, 1.0);
  return GoalModel{.goal = goal,
                   .complexity_score = complexity,
                   .feasibility = {.is_feasible = true,
                                   .complexity_score = complexity,
                                   .estimated_difficulty = difficulty_of(complexity)},
                   .estimated_tasks = at_least_one(complexity, 5.0),
                   .estimated_depth = at_least_one(complexity, 3.0)};
}

FeasibilityReport GoalAnalyzer::do_assess_feasibility(
    const GoalModel& goal_model, const std::optional<PlanningConstraints>& /*constraints*/) const {
  return goal_model.feasibility;
}

}  // namespace korvel::runtime::planning
