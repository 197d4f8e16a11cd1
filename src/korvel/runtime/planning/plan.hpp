// The rule-based plan components: a generator that wraps tasks and their dependency map into a
// plan, a validator that reports self- and missing dependencies as data, and an optimizer that
// sums a plan's estimates and hands the plan back unchanged.
//
//   using namespace korvel::runtime::planning;
//   PlanGenerator generator;
//   DependencyMap dependencies;
//   dependencies.insert_or_assign("a", std::vector<std::string>{"x"});
//   ExecutionPlan plan = generator.generate({Task{.id = "a", .name = "A"}}, dependencies);
//   ValidationResult checked = PlanValidator().validate(plan);
//   // checked.is_valid false: "Task 'a' depends on missing task 'x'"
//   CostEstimate cost = PlanOptimizer().estimate_cost(plan);
#pragma once

#include "korvel/runtime/planning/interfaces.hpp"

namespace korvel::runtime::planning {

// Builds plans under the strategy text "sequential".
class PlanGenerator : public PlanGeneratorInterface {
 protected:
  // A plan with a new id ("plan_" and 8 hex digits, not checked against other plans), an empty
  // goal id, the given tasks and map as they are and strategy "sequential". `constraints` is
  // not applied.
  ExecutionPlan do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                            std::optional<PlanningConstraints> constraints) const override;
};

// Checks a plan's dependency map against its tasks.
class PlanValidator : public PlanValidatorInterface {
 public:
  // One "CIRCULAR_DEPENDENCY" error ("Task 'a' depends on itself") per entry that lists its
  // own task, then one "MISSING_DEPENDENCY" error ("Task 'a' depends on missing task 'x'") per
  // listed id that is no task's id, both in map and list order; valid when there is none.
  // Cycles through two or more tasks, keys that are no task and duplicate ids pass; no warning
  // is produced.
  ValidationResult validate(const ExecutionPlan& plan) const override;
};

// Costs plans and wraps them as optimized, changing nothing.
class PlanOptimizer : public PlanOptimizerInterface {
 public:
  // `plan` itself with `estimate_cost(*plan)` (this object's, overrides included) as both its
  // original and optimized cost, no improvements and `objectives` as given. TypeError "plan must
  // not be null" for null.
  OptimizedPlan optimize(std::shared_ptr<ExecutionPlan> plan,
                         std::vector<OptimizationObjective> objectives) const override;
  // The sums of the tasks' estimated tokens, cost and milliseconds; no per-task estimates.
  // OverflowError when an integer sum leaves int64.
  CostEstimate estimate_cost(const ExecutionPlan& plan) const override;
};

}  // namespace korvel::runtime::planning
