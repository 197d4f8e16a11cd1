// `PlanningRuntime`: the entry point of goal and task planning. `plan` runs one fixed pipeline
// (goal analysis, decomposition, dependency graph, generation, validation), keeps a valid plan
// in the runtime's own registry and answers whether a plan was produced and how long planning
// took on the wall clock. Everything is in memory; plans live as long as their runtime.
//
//   using namespace korvel::runtime::planning;
//   PlanningRuntime planning;
//   PlanningResult result = co_await planning.plan(
//       {.goal = {.id = "g1", .description = "Summarise the quarterly report"}});
//   if (result.status == PlanningStatus::COMPLETED) {
//     auto same = planning.get_plan(result.selected_plan->id);  // the registered plan itself
//   }
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/runtime/planning/interfaces.hpp"

namespace korvel::runtime::planning {

// The collaborators of a runtime; each one left null is the default component.
struct PlanningComponents {
  std::shared_ptr<GoalAnalyzerInterface> goal_analyzer{};
  std::shared_ptr<TaskDecomposerInterface> task_decomposer{};
  std::shared_ptr<PlanGeneratorInterface> plan_generator{};
  std::shared_ptr<PlanValidatorInterface> plan_validator{};
  std::shared_ptr<PlanRegistryInterface> registry{};
};

// Not thread-safe: use one runtime from one event loop. None of its tasks suspends.
class PlanningRuntime : public PlanningRuntimeInterface {
 public:
  // The default components and an empty registry of its own.
  PlanningRuntime();
  explicit PlanningRuntime(PlanningComponents components);

  // Analyses the request's goal, decomposes it into a chain of tasks and generates one plan for
  // it (the request's constraints reach the generator; its strategy, context, plan count,
  // time-out and metadata are not read). A valid plan gets the goal's id, is registered (under a
  // new id when the registry already holds its id) and comes back as `plans` = [plan],
  // `selected_plan` and status COMPLETED; a rejected plan gives FAILED, no plans and a null
  // `selected_plan`, and is not kept. `metrics` holds the wall-clock milliseconds of the whole
  // pipeline and one generated plan (validated when valid). What a component raises reaches the
  // caller, leaving the registry as it was.
  async::Task<PlanningResult> plan(PlanningRequest request) override;
  // Plans anew for the goal {"replan", "Replanning", SYSTEM}; neither argument is read and an
  // unknown `plan_id` is no error.
  async::Task<PlanningResult> replan(std::string plan_id, ReplanEvent event) override;
  std::shared_ptr<ExecutionPlan> get_plan(std::string_view plan_id) const override;
  // Always true.
  async::Task<bool> health_check() override;

 protected:
  // Every registered plan in registration order; with `goal_id`, those whose `goal_id` it is.
  std::vector<std::shared_ptr<ExecutionPlan>> do_list_plans(
      std::optional<std::string> goal_id) const override;

 private:
  PlanningResult run_pipeline(PlanningRequest request);
  // Gives `plan` a fresh id while the registry holds its id already.
  void claim_free_id(ExecutionPlan& plan) const;

  std::shared_ptr<GoalAnalyzerInterface> goal_analyzer_;
  std::shared_ptr<TaskDecomposerInterface> task_decomposer_;
  std::shared_ptr<PlanGeneratorInterface> plan_generator_;
  std::shared_ptr<PlanValidatorInterface> plan_validator_;
  std::shared_ptr<PlanRegistryInterface> registry_;
};

}  // namespace korvel::runtime::planning
