#include "korvel/runtime/planning/strategies.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::runtime::planning {
namespace {

TEST(PlanningStrategies, WrapTheSameInputUnderTheirOwnNames) {
  DependencyMap dependencies;
  dependencies.insert_or_assign("a", std::vector<std::string>{"ghost"});  // carried unchecked
  const std::vector<Task> tasks = {{.id = "a", .name = "A"}, {.id = "b", .name = "B"}};
  const PlanningConstraints broken{.max_tasks = 1, .excluded_tasks = std::vector<std::string>{"b"}};
  const GoalModel model{.estimated_tasks = 9};

  const std::vector<std::shared_ptr<PlanningStrategyInterface>> strategies = {
      std::make_shared<SequentialStrategy>(), std::make_shared<DAGStrategy>()};
  std::vector<ExecutionPlan> plans;
  for (const auto& strategy : strategies) {
    SCOPED_TRACE(strategy->name());
    EXPECT_TRUE(strategy->is_applicable(model));
    EXPECT_TRUE(strategy->is_applicable(model, broken));
    ExecutionPlan plan = strategy->generate(tasks, dependencies, broken);
    EXPECT_EQ(plan.strategy, strategy->name());
    EXPECT_EQ(plan.id.size(), 13u);
    EXPECT_EQ(plan.id.find_first_not_of("0123456789abcdef", 5), std::string::npos) << plan.id;
    EXPECT_EQ(plan.goal_id, "");
    EXPECT_EQ(plan.version, 1);
    const ExecutionPlan empty = strategy->generate({}, {});
    EXPECT_TRUE(empty.tasks.empty() && empty.dependencies.empty());
    plans.push_back(std::move(plan));
  }
  EXPECT_EQ(strategies[0]->name(), "sequential");
  EXPECT_EQ(strategies[1]->name(), "dag");
  EXPECT_NE(plans[0].id, plans[1].id);
  plans[1].id = plans[0].id;
  plans[1].strategy = plans[0].strategy;
  EXPECT_EQ(plans[0], plans[1]);  // they differ in id and strategy only
  EXPECT_EQ(plans[0].tasks, tasks);
  EXPECT_EQ(plans[0].dependencies, dependencies);
}

}  // namespace
}  // namespace korvel::runtime::planning
