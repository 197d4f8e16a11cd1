// The points at which goal and task planning is pluggable: the planning facade, goal analysis,
// task decomposition, plan generation, validation and optimization, strategies, cost estimation
// and the plan registry.
//
// Only the facade's `plan`, `replan` and `health_check` are tasks; every other operation is an
// ordinary call. Absence and rejection are data (null, an empty list, an invalid result), never
// errors. Operations with defaults are non-virtual members forwarding to a protected `do_` slot.
//
//   class EverythingValid : public korvel::runtime::planning::PlanValidatorInterface {
//    public:
//     korvel::runtime::planning::ValidationResult validate(
//         const korvel::runtime::planning::ExecutionPlan&) const override {
//       return {.is_valid = true};
//     }
//   };
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/planning/contracts.hpp"

namespace korvel::runtime::planning {

// The planning facade a host calls.
class PlanningRuntimeInterface {
 public:
  virtual ~PlanningRuntimeInterface() = default;
  virtual async::Task<PlanningResult> plan(PlanningRequest request) = 0;
  virtual async::Task<PlanningResult> replan(std::string plan_id, ReplanEvent event) = 0;
  // The plan stored under `plan_id` (shared, not copied), or null.
  virtual std::shared_ptr<ExecutionPlan> get_plan(std::string_view plan_id) const = 0;
  // The known plans; with `goal_id`, those made for that goal.
  std::vector<std::shared_ptr<ExecutionPlan>> list_plans(
      std::optional<std::string> goal_id = std::nullopt) const {
    return do_list_plans(std::move(goal_id));
  }
  virtual async::Task<bool> health_check() = 0;

 protected:
  virtual std::vector<std::shared_ptr<ExecutionPlan>> do_list_plans(
      std::optional<std::string> goal_id) const = 0;
};

// Turns a goal into a model of it.
class GoalAnalyzerInterface {
 public:
  virtual ~GoalAnalyzerInterface() = default;
  virtual GoalModel analyze(const Goal& goal) const = 0;
  // How feasible the modelled goal is under `constraints`.
  FeasibilityReport assess_feasibility(
      const GoalModel& goal_model,
      const std::optional<PlanningConstraints>& constraints = std::nullopt) const {
    return do_assess_feasibility(goal_model, constraints);
  }

 protected:
  virtual FeasibilityReport do_assess_feasibility(
      const GoalModel& goal_model, const std::optional<PlanningConstraints>& constraints) const = 0;
};

// Turns a goal model into tasks, and tasks into their dependency graph.
class TaskDecomposerInterface {
 public:
  virtual ~TaskDecomposerInterface() = default;
  virtual std::vector<Task> decompose(const GoalModel& goal_model) const = 0;
  virtual DependencyGraph build_dependency_graph(const std::vector<Task>& tasks) const = 0;
};

// Builds one plan from tasks and the map of what each depends on.
class PlanGeneratorInterface {
 public:
  virtual ~PlanGeneratorInterface() = default;
  ExecutionPlan generate(std::vector<Task> tasks, DependencyMap dependencies,
                         std::optional<PlanningConstraints> constraints = std::nullopt) const {
    return do_generate(std::move(tasks), std::move(dependencies), std::move(constraints));
  }

 protected:
  virtual ExecutionPlan do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                                    std::optional<PlanningConstraints> constraints) const = 0;
};

// Checks one plan; every problem found is a record in the result.
class PlanValidatorInterface {
 public:
  virtual ~PlanValidatorInterface() = default;
  virtual ValidationResult validate(const ExecutionPlan& plan) const = 0;
};

// Improves and costs plans.
class PlanOptimizerInterface {
 public:
  virtual ~PlanOptimizerInterface() = default;
  virtual OptimizedPlan optimize(std::shared_ptr<ExecutionPlan> plan,
                                 std::vector<OptimizationObjective> objectives) const = 0;
  virtual CostEstimate estimate_cost(const ExecutionPlan& plan) const = 0;
};

// One named way of building a plan.
class PlanningStrategyInterface {
 public:
  virtual ~PlanningStrategyInterface() = default;
  // The strategy's name, written into the plans it builds.
  virtual std::string_view name() const = 0;
  ExecutionPlan generate(std::vector<Task> tasks, DependencyMap dependencies,
                         std::optional<PlanningConstraints> constraints = std::nullopt) const {
    return do_generate(std::move(tasks), std::move(dependencies), std::move(constraints));
  }
  // Whether the strategy suits the modelled goal under `constraints`.
  bool is_applicable(const GoalModel& goal_model,
                     const std::optional<PlanningConstraints>& constraints = std::nullopt) const {
    return do_is_applicable(goal_model, constraints);
  }

 protected:
  virtual ExecutionPlan do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                                    std::optional<PlanningConstraints> constraints) const = 0;
  virtual bool do_is_applicable(const GoalModel& goal_model,
                                const std::optional<PlanningConstraints>& constraints) const = 0;
};

// Costs a plan or a single task.
class CostEstimatorInterface {
 public:
  virtual ~CostEstimatorInterface() = default;
  virtual CostEstimate estimate(const ExecutionPlan& plan) const = 0;
  virtual TaskCostEstimate estimate_task(const Task& task) const = 0;
};

// Filters of `PlanRegistryInterface::search`: a plan passes when it carries every tag of
// `tags` (null: any plan) and, with `category`, its `metadata["category"]` is that text.
struct SearchPlansOptions {
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::string> category{};
};

// The store of plans by id. Plans are shared, not copied: a change made to a stored plan shows
// in later look-ups and searches.
class PlanRegistryInterface {
 public:
  virtual ~PlanRegistryInterface() = default;
  // Stores `plan` under its id. TypeError "plan must not be null" for null.
  virtual void register_(std::shared_ptr<ExecutionPlan> plan) = 0;
  // The plan stored under `plan_id`, or null.
  virtual std::shared_ptr<ExecutionPlan> get(std::string_view plan_id) const = 0;
  // A new list of the stored plans that pass the filters, in registration order.
  std::vector<std::shared_ptr<ExecutionPlan>> search(SearchPlansOptions options = {}) const {
    return do_search(options);
  }

 protected:
  virtual std::vector<std::shared_ptr<ExecutionPlan>> do_search(
      const SearchPlansOptions& options) const = 0;
};

}  // namespace korvel::runtime::planning
