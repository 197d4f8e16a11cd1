#include "korvel/runtime/planning/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/planning/goal.hpp"
#include "korvel/runtime/planning/plan.hpp"
#include "korvel/runtime/planning/registry.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::planning {
namespace {

PlanningRequest request_for(std::string goal_id, std::size_t description_length = 45) {
  return {.goal = {.id = std::move(goal_id),
                   .description = std::string(description_length, 'x'),
                   .type = GoalType::USER}};
}

std::vector<std::string> ids_of(const std::vector<std::shared_ptr<ExecutionPlan>>& plans) {
  std::vector<std::string> ids;
  for (const auto& p : plans) ids.push_back(p->id);
  return ids;
}

// Takes 12.5 ms of wall-clock time to analyse.
class SlowAnalyzer : public GoalAnalyzer {
 public:
  explicit SlowAnalyzer(test_support::ManualWallClock& clock) : clock_(clock) {}
  GoalModel analyze(const Goal& goal) const override {
    clock_.advance_ms(12.5);
    return GoalAnalyzer::analyze(goal);
  }

 private:
  test_support::ManualWallClock& clock_;
};

class RejectingValidator : public PlanValidatorInterface {
 public:
  ValidationResult validate(const ExecutionPlan&) const override {
    return {.is_valid = false, .errors = {{.code = "NOPE", .message = "no"}}};
  }
};

// Gives every plan the same id.
class FixedIdGenerator : public PlanGenerator {
 protected:
  ExecutionPlan do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                            std::optional<PlanningConstraints> constraints) const override {
    ExecutionPlan plan = PlanGenerator::do_generate(std::move(tasks), std::move(dependencies),
                                                    std::move(constraints));
    plan.id = "plan_fixed";
    return plan;
  }
};

// Claims to hold every id it is asked about.
class FullRegistry : public InMemoryPlanRegistry {
 public:
  std::shared_ptr<ExecutionPlan> get(std::string_view) const override {
    return std::make_shared<ExecutionPlan>();
  }
};

TEST(PlanningRuntime, RegistersAValidPlanForTheGoal) {
  test_support::ManualWallClock clock;
  PlanningRuntime planning({.goal_analyzer = std::make_shared<SlowAnalyzer>(clock)});
  EXPECT_TRUE(planning.list_plans().empty());
  EXPECT_TRUE(async::run(planning.health_check()));

  const PlanningRequest request = request_for("g1", 45);
  const PlanningResult result = async::run(planning.plan(request));
  EXPECT_EQ(result.status, PlanningStatus::COMPLETED);
  ASSERT_NE(result.selected_plan, nullptr);
  ASSERT_EQ(result.plans.size(), 1u);
  EXPECT_EQ(result.plans[0], result.selected_plan);
  EXPECT_EQ(result.goal, request.goal);
  EXPECT_TRUE(result.metadata.is_object() && result.metadata.empty());
  EXPECT_NEAR(result.metrics.total_time_ms, 12.5, 1e-3);
  PlanningMetrics metrics = result.metrics;
  metrics.total_time_ms = 0.0;
  EXPECT_EQ(metrics, (PlanningMetrics{.plans_generated = 1, .plans_validated = 1}));

  // 45 characters: two chained tasks, strategy "sequential", the goal's id.
  const ExecutionPlan& plan = *result.selected_plan;
  EXPECT_EQ(plan.goal_id, "g1");
  EXPECT_EQ(plan.strategy, "sequential");
  ASSERT_EQ(plan.tasks.size(), 2u);
  EXPECT_EQ(plan.tasks[1].id, "task_1");
  EXPECT_EQ(plan.dependencies.keys(), std::vector<std::string>{"task_1"});
  EXPECT_EQ(planning.get_plan(plan.id), result.selected_plan);  // the registered object
  EXPECT_EQ(planning.get_plan("plan_unknown"), nullptr);
  EXPECT_TRUE(async::run(planning.health_check()));
}

TEST(PlanningRuntime, CarriesButDoesNotReadTheOtherRequestFields) {
  PlanningRuntime planning;
  PlanningRequest dressed = request_for("g", 100);
  dressed.strategy = PlanningStrategyType::DAG;
  dressed.constraints = PlanningConstraints{.max_tasks = 1};
  dressed.context = {{"k", 1}};
  dressed.max_plans = 7;
  dressed.timeout = 0.0;
  dressed.metadata = {{"m", 2}};
  const PlanningResult plain = async::run(planning.plan(request_for("g", 100)));
  const PlanningResult result = async::run(planning.plan(dressed));
  EXPECT_EQ(result.plans.size(), 1u);
  ExecutionPlan same = *result.selected_plan;
  same.id = plain.selected_plan->id;
  EXPECT_EQ(same, *plain.selected_plan);
  EXPECT_EQ(same.tasks.size(), 5u);
}

TEST(PlanningRuntime, KeepsNoRejectedPlan) {
  PlanningRuntime planning({.plan_validator = std::make_shared<RejectingValidator>()});
  const PlanningResult result = async::run(planning.plan(request_for("g")));
  EXPECT_EQ(result.status, PlanningStatus::FAILED);
  EXPECT_TRUE(result.plans.empty());
  EXPECT_EQ(result.selected_plan, nullptr);
  EXPECT_EQ(result.metrics.plans_generated, 1);
  EXPECT_EQ(result.metrics.plans_validated, 0);
  EXPECT_EQ(result.metrics.plans_rejected, 0);
  EXPECT_TRUE(result.metadata.empty());
  EXPECT_TRUE(planning.list_plans().empty());
}

TEST(PlanningRuntime, ListsEveryPlanOrThoseOfOneGoal) {
  PlanningRuntime planning;
  const auto first = async::run(planning.plan(request_for("g1"))).selected_plan;
  const auto second = async::run(planning.plan(request_for("g1"))).selected_plan;
  const auto other = async::run(planning.plan(request_for("g2"))).selected_plan;
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(ids_of(planning.list_plans()), (std::vector{first->id, second->id, other->id}));
  EXPECT_EQ(ids_of(planning.list_plans("g1")), (std::vector{first->id, second->id}));
  EXPECT_TRUE(planning.list_plans("g3").empty());

  // What analysis raises reaches the caller and leaves the plans as they were.
  PlanningRequest bad = request_for("g1");
  bad.goal.description = "\xff";
  EXPECT_THROW(async::run(planning.plan(bad)), host::ValueError);
  EXPECT_EQ(planning.list_plans().size(), 3u);
}

TEST(PlanningRuntime, ReplansAsANewSystemGoal) {
  PlanningRuntime planning;
  async::run(planning.plan(request_for("g1")));
  const PlanningResult result = async::run(planning.replan(
      "plan_never", ReplanEvent{.event_type = ReplanEventType::GOAL_CHANGE, .plan_id = "x"}));
  EXPECT_EQ(result.status, PlanningStatus::COMPLETED);
  EXPECT_EQ(result.goal,
            (Goal{.id = "replan", .description = "Replanning", .type = GoalType::SYSTEM}));
  EXPECT_EQ(result.selected_plan->goal_id, "replan");
  EXPECT_EQ(result.selected_plan->version, 1);
  EXPECT_FALSE(result.selected_plan->parent_plan_id.has_value());
  EXPECT_EQ(result.selected_plan->tasks.size(), 1u);  // "Replanning" is 10 characters
  EXPECT_EQ(planning.list_plans().size(), 2u);
}

TEST(PlanningRuntime, RuntimesKeepTheirPlansApart) {
  PlanningRuntime one;
  PlanningRuntime two;
  const auto plan = async::run(one.plan(request_for("g"))).selected_plan;
  EXPECT_EQ(one.get_plan(plan->id), plan);
  EXPECT_EQ(two.get_plan(plan->id), nullptr);
  EXPECT_TRUE(two.list_plans().empty());
}

TEST(PlanningRuntime, RedrawsAPlanIdItsRegistryAlreadyHolds) {
  PlanningRuntime planning({.plan_generator = std::make_shared<FixedIdGenerator>()});
  const auto first = async::run(planning.plan(request_for("g1"))).selected_plan;
  const auto second = async::run(planning.plan(request_for("g2"))).selected_plan;
  EXPECT_EQ(first->id, "plan_fixed");
  EXPECT_NE(second->id, "plan_fixed");
  EXPECT_EQ(second->id.rfind("plan_", 0), 0u);
  EXPECT_EQ(planning.get_plan("plan_fixed"), first);  // not replaced by the second plan
  EXPECT_EQ(planning.get_plan(second->id), second);
  EXPECT_EQ(ids_of(planning.list_plans()), (std::vector{first->id, second->id}));

  // A registry that holds every id ends the draws instead of looping, and keeps nothing.
  auto full = std::make_shared<FullRegistry>();
  PlanningRuntime crowded({.registry = full});
  EXPECT_THROW(async::run(crowded.plan(request_for("g"))), host::RuntimeError);
  EXPECT_TRUE(full->search().empty());
}

}  // namespace
}  // namespace korvel::runtime::planning
