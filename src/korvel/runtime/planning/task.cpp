#include "korvel/runtime/planning/task.hpp"

#include <algorithm>

namespace korvel::runtime::planning {

std::vector<Task> TaskDecomposer::decompose(const GoalModel& goal_model) const {
  const std::int64_t count = std::max<std::int64_t>(1, goal_model.estimated_tasks);
  std::vector<Task> tasks;
  tasks.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string step = std::to_string(i);
    // Built in place: a Task is large, and moving a temporary into the list costs as much.
    Task& task = tasks.emplace_back();
    task.id.append("task_").append(step);
    task.name.append("Task ").append(step);
    task.type = TaskType::ATOMIC;
    task.description.append("Step ").append(step).append(" of goal");
  }
  return tasks;
}

DependencyGraph TaskDecomposer::build_dependency_graph(const std::vector<Task>& tasks) const {
  DependencyGraph graph;
  for (const Task& task : tasks) graph.nodes.insert_or_assign(task.id, task);
  for (std::size_t p = 1; p < tasks.size(); ++p) {
    graph.edges.insert_or_assign(tasks[p].id, std::vector<std::string>(1, tasks[p - 1].id));
  }
  graph.topological_order.reserve(tasks.size());
  graph.parallel_groups.reserve(tasks.size());
  for (const Task& task : tasks) {
    graph.topological_order.push_back(task.id);
    graph.parallel_groups.emplace_back(1, task.id);
  }
  graph.critical_path = graph.topological_order;
  return graph;
}

}  // namespace korvel::runtime::planning
