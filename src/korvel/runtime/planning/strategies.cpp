#include "korvel/runtime/planning/strategies.hpp"

#include "korvel/runtime/planning/internal/new_plan.hpp"

namespace korvel::runtime::planning {

ExecutionPlan SequentialStrategy::do_generate(
    std::vector<Task> tasks, DependencyMap dependencies,
    std::optional<PlanningConstraints> /*constraints*/) const {
  return internal::new_plan(std::move(tasks), std::move(dependencies), std::string(name()));
}

bool SequentialStrategy::do_is_applicable(
    const GoalModel& /*goal_model*/,
    const std::optional<PlanningConstraints>& /*constraints*/) const {
  return true;
}

ExecutionPlan DAGStrategy::do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                                       std::optional<PlanningConstraints> /*constraints*/) const {
  return internal::new_plan(std::move(tasks), std::move(dependencies), std::string(name()));
}

bool DAGStrategy::do_is_applicable(
    const GoalModel& /*goal_model*/,
    const std::optional<PlanningConstraints>& /*constraints*/) const {
  return true;
}

}  // namespace korvel::runtime::planning
