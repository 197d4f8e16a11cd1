#include "korvel/runtime/planning/contracts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::planning {
namespace {

template <class E>
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (E member : host::members<E>()) out.push_back(host::to_string(member));
  return out;
}

TEST(PlanningEnumerations, IterateTheirTextsInDeclaredOrder) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(texts<GoalType>(), (Texts{"user", "system", "agent", "workflow", "composite"}));
  EXPECT_EQ(texts<GoalStatus>(), (Texts{"created", "analyzing", "decomposing", "planning",
                                        "planned", "replanning", "completed", "failed"}));
  EXPECT_EQ(texts<TaskType>(),
            (Texts{"atomic", "composite", "conditional", "parallel", "loop", "human", "external"}));
  EXPECT_EQ(texts<TaskStatus>(), (Texts{"pending", "ready", "blocked", "running", "completed",
                                        "failed", "skipped", "cancelled"}));
  EXPECT_EQ(texts<DependencyType>(),
            (Texts{"finish_to_start", "start_to_start", "finish_to_finish", "start_to_finish"}));
  EXPECT_EQ(texts<PlanningStrategyType>(),
            (Texts{"sequential", "htn", "dag", "tree_search", "goal_stack", "ai_assisted"}));
  EXPECT_EQ(texts<PlanningStatus>(), (Texts{"pending", "analyzing", "decomposing", "generating",
                                            "validating", "optimizing", "completed", "failed"}));
  EXPECT_EQ(texts<ReplanEventType>(),
            (Texts{"task_failure", "constraint_change", "goal_change", "failure_recovery"}));
  EXPECT_EQ(texts<OptimizationObjective>(),
            (Texts{"cost", "tokens", "time", "parallelization", "resources"}));
}

TEST(PlanningEnumerations, ParseByExactTextOrByMemberName) {
  EXPECT_EQ(parse<TaskType>("composite"), TaskType::COMPOSITE);
  EXPECT_EQ(parse_name<TaskType>("COMPOSITE"), TaskType::COMPOSITE);
  EXPECT_EQ(parse<PlanningStrategyType>("dag"), PlanningStrategyType::DAG);
  EXPECT_EQ(to_string(PlanningStatus::FAILED), "failed");
  struct Refusal {
    std::function<void()> parse;
    std::string message;
    bool missing_key;
  };
  const std::vector<Refusal> refusals = {
      {[] { parse<TaskType>("Composite"); }, "'Composite' is not a valid TaskType", false},
      {[] { parse<TaskType>("COMPOSITE"); }, "'COMPOSITE' is not a valid TaskType", false},
      {[] { parse_name<TaskType>("composite"); }, "'composite'", true},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.message);
    try {
      refusal.parse();
      ADD_FAILURE() << "accepted";
    } catch (const host::KeyError& e) {
      EXPECT_TRUE(refusal.missing_key);
      EXPECT_STREQ(e.what(), refusal.message.c_str());
    } catch (const host::ValueError& e) {
      EXPECT_FALSE(refusal.missing_key);
      EXPECT_STREQ(e.what(), refusal.message.c_str());
    }
  }
}

TEST(PlanningRecords, OptionalMapsDefaultToNullOrToAFreshMap) {
  const PlanningRequest request{.goal = {.id = "g", .description = "d", .type = GoalType::USER}};
  EXPECT_EQ(request.goal.priority, 100);
  EXPECT_EQ(request.goal.status, GoalStatus::CREATED);
  EXPECT_TRUE(request.goal.metadata.is_null());
  EXPECT_FALSE(request.strategy || request.constraints);
  EXPECT_TRUE(request.context.is_null() && request.metadata.is_null());
  EXPECT_EQ(request.max_plans, 1);
  EXPECT_EQ(request.timeout, 30.0);

  const Task task{.id = "t", .name = "T", .type = TaskType::ATOMIC};
  EXPECT_TRUE(task.metadata.is_null());
  EXPECT_FALSE(task.sub_tasks.has_value());
  EXPECT_TRUE(GoalModel{}.analysis_metadata.is_object());
  EXPECT_TRUE(PlanningResult{}.metadata.is_object());
  EXPECT_EQ((ValidationError{.code = "C", .message = "m"}.severity), "error");
  EXPECT_EQ((TaskCostEstimate{.task_id = "t"}.confidence), 1.0);
  EXPECT_EQ((ReplanEvent{.plan_id = "p"}.reason), "");
}

TEST(PlanningRecords, EqualityComparesEveryFieldAndMapsAsDicts) {
  ExecutionPlan a{.id = "plan_1", .goal_id = "g", .tasks = {{.id = "t"}}, .strategy = "dag"};
  ExecutionPlan b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.version, 1);
  EXPECT_FALSE(a.parent_plan_id.has_value());
  b.metadata["k"] = 1;
  EXPECT_NE(a, b);
  a.metadata["k"] = 1.0;
  a.metadata["j"] = 2;
  b.metadata = Value{{"j", 2}, {"k", 1}};
  EXPECT_EQ(a, b);  // key order and 1 == 1.0 as a dict compares them

  Goal goal{.id = "g", .description = "d", .type = GoalType::AGENT};
  Goal other = goal;
  EXPECT_EQ(goal, other);
  other.priority = 1;
  EXPECT_NE(goal, other);
  EXPECT_EQ(DependencyGraph{}, DependencyGraph{});
}

}  // namespace
}  // namespace korvel::runtime::planning
