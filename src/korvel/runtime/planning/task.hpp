// Task decomposition: splits an analysed goal into numbered atomic steps and links a list of
// tasks into a strict chain in list order. Only the model's `estimated_tasks` decides anything;
// the tasks carry placeholder texts, and the order lives in the graph, not in the tasks.
//
//   korvel::runtime::planning::TaskDecomposer decomposer;
//   auto tasks = decomposer.decompose({.estimated_tasks = 3});  // task_0, task_1, task_2
//   auto graph = decomposer.build_dependency_graph(tasks);
//   // graph.edges: task_1 -> [task_0], task_2 -> [task_1]; the first task has no entry
#pragma once

#include "korvel/runtime/planning/interfaces.hpp"

namespace korvel::runtime::planning {

// Stateless; one instance serves any number of calls and threads.
class TaskDecomposer : public TaskDecomposerInterface {
 public:
  // max(1, estimated_tasks) ATOMIC tasks; step i has id "task_i", name "Task i" and description
  // "Step i of goal", everything else at its default.
  std::vector<Task> decompose(const GoalModel& goal_model) const override;
  // The chain of `tasks` in list order, their own `dependencies` unread: `nodes` by id (a
  // repeated id keeps its first place and takes the later task), `edges` mapping each task but
  // the first to the one before it, `topological_order` and `critical_path` the ids in list
  // order (repeats kept), one single-task group per task.
  DependencyGraph build_dependency_graph(const std::vector<Task>& tasks) const override;
};

}  // namespace korvel::runtime::planning
