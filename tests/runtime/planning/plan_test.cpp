#include "korvel/runtime/planning/plan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::planning {
namespace {

using Ids = std::vector<std::string>;

bool is_plan_id(const std::string& id) {
  if (id.size() != 13 || id.rfind("plan_", 0) != 0) return false;
  return id.find_first_not_of("0123456789abcdef", 5) == std::string::npos;
}

DependencyMap map_of(std::vector<std::pair<std::string, Ids>> entries) {
  DependencyMap map;
  for (auto& [id, listed] : entries) map.insert_or_assign(id, listed);
  return map;
}

std::vector<Task> tasks_named(const Ids& ids) {
  std::vector<Task> tasks;
  for (const auto& id : ids) tasks.push_back({.id = id, .name = id});
  return tasks;
}

TEST(PlanningPlanGenerator, WrapsTasksAndMapUnderANewId) {
  const PlanGenerator generator;
  const ExecutionPlan empty = generator.generate({}, {});
  EXPECT_TRUE(is_plan_id(empty.id)) << empty.id;
  EXPECT_EQ(empty.goal_id, "");
  EXPECT_EQ(empty.strategy, "sequential");
  EXPECT_EQ(empty.version, 1);
  EXPECT_FALSE(empty.parent_plan_id.has_value());
  EXPECT_TRUE(empty.metadata.is_object() && empty.metadata.empty());
  EXPECT_TRUE(PlanValidator().validate(empty).is_valid);

  // Constraints are carried to the generator and applied by nobody.
  const auto tasks = tasks_named({"b", "a"});
  const auto map = map_of({{"a", {"b"}}, {"z", {"q"}}});
  const ExecutionPlan first = generator.generate(
      tasks, map, PlanningConstraints{.max_tasks = 1, .excluded_tasks = Ids{"a"}});
  const ExecutionPlan second = generator.generate(tasks, map);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.tasks, tasks);
  EXPECT_EQ(first.dependencies.keys(), (Ids{"a", "z"}));
  EXPECT_EQ(second.tasks, tasks);
}

TEST(PlanningPlanValidator, ReportsSelfThenMissingDependencies) {
  struct Case {
    std::string name;
    Ids tasks;
    std::vector<std::pair<std::string, Ids>> map;
    std::vector<std::pair<std::string, std::string>> errors;  // code, message
  };
  const std::string circular = "CIRCULAR_DEPENDENCY";
  const std::string missing = "MISSING_DEPENDENCY";
  const std::vector<Case> cases = {
      {"self", {"a"}, {{"a", {"a"}}}, {{circular, "Task 'a' depends on itself"}}},
      {"self twice", {"a"}, {{"a", {"a", "a"}}}, {{circular, "Task 'a' depends on itself"}}},
      {"missing twice",
       {"a"},
       {{"a", {"x", "x"}}},
       {{missing, "Task 'a' depends on missing task 'x'"},
        {missing, "Task 'a' depends on missing task 'x'"}}},
      {"self and missing",
       {},
       {{"x", {"x"}}},
       {{circular, "Task 'x' depends on itself"},
        {missing, "Task 'x' depends on missing task 'x'"}}},
      {"a key that is no task", {"a"}, {{"z", {"a"}}}, {}},
      {"a cycle of two passes", {"a", "b"}, {{"a", {"b"}}, {"b", {"a"}}}, {}},
      {"map then list order",
       {"a", "b"},
       {{"b", {"x", "b"}}, {"a", {"a", "y"}}},
       {{circular, "Task 'b' depends on itself"},
        {circular, "Task 'a' depends on itself"},
        {missing, "Task 'b' depends on missing task 'x'"},
        {missing, "Task 'a' depends on missing task 'y'"}}},
      {"duplicate task ids and tasks without entries", {"a", "a", "c"}, {{"a", {}}}, {}},
      {"ids as plain text",
       {},
       {{"it's", {"o'k"}}},
       {{missing, "Task 'it's' depends on missing task 'o'k'"}}},
  };
  const PlanValidator validator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecutionPlan plan{
        .id = "p", .tasks = tasks_named(c.tasks), .dependencies = map_of(c.map), .strategy = "x"};
    const ValidationResult result = validator.validate(plan);
    EXPECT_EQ(result.is_valid, c.errors.empty());
    EXPECT_TRUE(result.warnings.empty());
    ASSERT_EQ(result.errors.size(), c.errors.size());
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(result.errors[i],
                (ValidationError{.code = c.errors[i].first, .message = c.errors[i].second}));
    }
  }
}

TEST(PlanningPlanOptimizer, SumsTheTasksEstimates) {
  const PlanOptimizer optimizer;
  EXPECT_EQ(optimizer.estimate_cost(ExecutionPlan{}), CostEstimate{});
  ExecutionPlan plan{
      .tasks = {
          {.id = "a", .estimated_tokens = 100, .estimated_cost = 0.5, .estimated_time_ms = 1000},
          {.id = "b", .estimated_tokens = 50, .estimated_cost = 0.25, .estimated_time_ms = 2000}}};
  EXPECT_EQ(optimizer.estimate_cost(plan),
            (CostEstimate{.total_tokens = 150, .total_cost = 0.75, .total_time_ms = 3000}));

  plan.tasks[1].estimated_tokens = std::numeric_limits<std::int64_t>::max();
  EXPECT_THROW(optimizer.estimate_cost(plan), host::OverflowError);
}

// An optimizer whose own costing `optimize` must use.
class FlatRateOptimizer : public PlanOptimizer {
 public:
  CostEstimate estimate_cost(const ExecutionPlan& plan) const override {
    return {.total_tokens = static_cast<std::int64_t>(plan.tasks.size()) * 7};
  }
};

TEST(PlanningPlanOptimizer, HandsThePlanBackWithItsCostTwice) {
  auto plan = std::make_shared<ExecutionPlan>(ExecutionPlan{.tasks = tasks_named({"a", "b"})});
  const ExecutionPlan before = *plan;
  const OptimizedPlan optimized = FlatRateOptimizer().optimize(plan, {OptimizationObjective::TIME});
  EXPECT_EQ(optimized.plan, plan);  // the same object
  EXPECT_EQ(*plan, before);
  EXPECT_EQ(optimized.original_cost, (CostEstimate{.total_tokens = 14}));
  EXPECT_EQ(optimized.optimized_cost, optimized.original_cost);
  EXPECT_TRUE(optimized.improvements.empty());
  EXPECT_EQ(optimized.objectives, std::vector{OptimizationObjective::TIME});
  EXPECT_TRUE(PlanOptimizer().optimize(plan, {}).objectives.empty());
  EXPECT_THROW(PlanOptimizer().optimize(nullptr, {}), host::TypeError);
}

}  // namespace
}  // namespace korvel::runtime::planning
