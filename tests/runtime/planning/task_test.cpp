#include "korvel/runtime/planning/task.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvel::runtime::planning {
namespace {

using Ids = std::vector<std::string>;

Ids ids_of(const std::vector<Task>& tasks) {
  Ids ids;
  for (const Task& task : tasks) ids.push_back(task.id);
  return ids;
}

TEST(PlanningTaskDecomposer, MakesNumberedAtomicSteps) {
  const TaskDecomposer decomposer;
  for (const std::int64_t estimated :
       std::vector<std::int64_t>{0, -1, std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(estimated);
    const auto tasks = decomposer.decompose({.estimated_tasks = estimated});
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0], (Task{.id = "task_0",
                              .name = "Task 0",
                              .type = TaskType::ATOMIC,
                              .description = "Step 0 of goal"}));
  }
  const auto twelve = decomposer.decompose({.estimated_tasks = 12});
  EXPECT_EQ(ids_of(twelve), (Ids{"task_0", "task_1", "task_2", "task_3", "task_4", "task_5",
                                 "task_6", "task_7", "task_8", "task_9", "task_10", "task_11"}));
  EXPECT_EQ(twelve[11].name, "Task 11");
  EXPECT_EQ(twelve[11].description, "Step 11 of goal");
  for (const Task& task : twelve) EXPECT_TRUE(task.dependencies.empty());
}

// The graph as lists: node ids and their tasks' names, edges, order, groups, critical path.
struct GraphShape {
  Ids nodes, node_names;
  std::vector<std::pair<std::string, Ids>> edges;
  Ids order;
  std::vector<Ids> groups;
  Ids critical;
  bool operator==(const GraphShape&) const = default;
};

GraphShape shape_of(const DependencyGraph& graph) {
  GraphShape shape{.order = graph.topological_order,
                   .groups = graph.parallel_groups,
                   .critical = graph.critical_path};
  for (const auto& [id, task] : graph.nodes) {
    shape.nodes.push_back(id);
    shape.node_names.push_back(task.name);
  }
  for (const auto& [id, listed] : graph.edges) shape.edges.emplace_back(id, listed);
  return shape;
}

TEST(PlanningTaskDecomposer, ChainsTasksInListOrder) {
  struct Case {
    std::string name;
    std::vector<Task> tasks;
    GraphShape expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one", {{.id = "a", .name = "A"}}, {{"a"}, {"A"}, {}, {"a"}, {{"a"}}, {"a"}}},
      {"three",
       {{.id = "t0", .name = "0"}, {.id = "t1", .name = "1"}, {.id = "t2", .name = "2"}},
       {{"t0", "t1", "t2"},
        {"0", "1", "2"},
        {{"t1", {"t0"}}, {"t2", {"t1"}}},
        {"t0", "t1", "t2"},
        {{"t0"}, {"t1"}, {"t2"}},
        {"t0", "t1", "t2"}}},
      {"own dependencies are not read",
       {{.id = "a", .name = "A", .dependencies = {"b"}}, {.id = "b", .name = "B"}},
       {{"a", "b"}, {"A", "B"}, {{"b", {"a"}}}, {"a", "b"}, {{"a"}, {"b"}}, {"a", "b"}}},
      {"a repeated id keeps its place and takes the later task",
       {{.id = "a", .name = "first"}, {.id = "b", .name = "B"}, {.id = "a", .name = "third"}},
       {{"a", "b"},
        {"third", "B"},
        {{"b", {"a"}}, {"a", {"b"}}},
        {"a", "b", "a"},
        {{"a"}, {"b"}, {"a"}},
        {"a", "b", "a"}}},
  };
  const TaskDecomposer decomposer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape_of(decomposer.build_dependency_graph(c.tasks)), c.expected);
  }
}

}  // namespace
}  // namespace korvel::runtime::planning
