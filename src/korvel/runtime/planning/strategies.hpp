// Two interchangeable plan-building strategies for host code: each wraps a task list and its
// dependency map, unchanged, into a fresh plan marked with the strategy's name.
//
//   using namespace korvel::runtime::planning;
//   DAGStrategy dag;
//   ExecutionPlan plan = dag.generate({Task{.id = "a", .name = "A"}}, DependencyMap{});
//   // plan.strategy "dag", plan.id "plan_" and 8 hex digits, plan.goal_id ""
#pragma once

#include <string_view>

#include "korvel/runtime/planning/interfaces.hpp"

namespace korvel::runtime::planning {

// Plans named "sequential". Stateless; suits every goal.
class SequentialStrategy : public PlanningStrategyInterface {
 public:
  std::string_view name() const override { return "sequential"; }

 protected:
  // A plan under a new id with the given tasks and map as they are; `constraints` unread.
  ExecutionPlan do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                            std::optional<PlanningConstraints> constraints) const override;
  bool do_is_applicable(const GoalModel& goal_model,
                        const std::optional<PlanningConstraints>& constraints) const override;
};

// Plans named "dag". Stateless; suits every goal.
class DAGStrategy : public PlanningStrategyInterface {
 public:
  std::string_view name() const override { return "dag"; }

 protected:
  // A plan under a new id with the given tasks and map as they are; `constraints` unread.
  ExecutionPlan do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                            std::optional<PlanningConstraints> constraints) const override;
  bool do_is_applicable(const GoalModel& goal_model,
                        const std::optional<PlanningConstraints>& constraints) const override;
};

}  // namespace korvel::runtime::planning
