#include "korvel/runtime/planning/plan.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/runtime/planning/internal/new_plan.hpp"

namespace korvel::runtime::planning {

namespace {

std::int64_t checked_sum(std::int64_t total, std::int64_t more) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(total, more, &sum)) {
    throw host::OverflowError("integer sum does not fit in 64 bits");
  }
  return sum;
}

// Task ids as views into the plan's tasks: one probe per listed id, no allocation per task.
using TaskIds = host::FlatHashSet<std::string_view>;

}  // namespace

ExecutionPlan PlanGenerator::do_generate(std::vector<Task> tasks, DependencyMap dependencies,
                                         std::optional<PlanningConstraints> /*constraints*/) const {
  return internal::new_plan(std::move(tasks), std::move(dependencies), "sequential");
}

ValidationResult PlanValidator::validate(const ExecutionPlan& plan) const {
  TaskIds task_ids;
  task_ids.reserve(plan.tasks.size());
  for (const Task& task : plan.tasks) task_ids.insert(task.id);

  // One walk of the map; self-dependencies are reported before missing ones.
  std::vector<ValidationError> errors;
  std::vector<ValidationError> missing;
  for (const auto& [task_id, listed] : plan.dependencies) {
    bool depends_on_itself = false;
    for (const std::string& dependency : listed) {
      depends_on_itself = depends_on_itself || dependency == task_id;
      if (!task_ids.contains(dependency)) {
        missing.push_back(
            {.code = "MISSING_DEPENDENCY",
             .message = "Task '" + task_id + "' depends on missing task '" + dependency + "'"});
      }
    }
    if (depends_on_itself) {
      errors.push_back(
          {.code = "CIRCULAR_DEPENDENCY", .message = "Task '" + task_id + "' depends on itself"});
    }
  }
  errors.insert(errors.end(), std::make_move_iterator(missing.begin()),
                std::make_move_iterator(missing.end()));
  const bool valid = errors.empty();
  return ValidationResult{.is_valid = valid, .errors = std::move(errors)};
}

OptimizedPlan PlanOptimizer::optimize(std::shared_ptr<ExecutionPlan> plan,
                                      std::vector<OptimizationObjective> objectives) const {
  host::not_null(plan, "plan");
  CostEstimate cost = estimate_cost(*plan);
  return OptimizedPlan{.plan = std::move(plan),
                       .original_cost = cost,
                       .optimized_cost = cost,
                       .objectives = std::move(objectives)};
}

CostEstimate PlanOptimizer::estimate_cost(const ExecutionPlan& plan) const {
  CostEstimate estimate;
  for (const Task& task : plan.tasks) {
    estimate.total_tokens = checked_sum(estimate.total_tokens, task.estimated_tokens);
  }
  for (const Task& task : plan.tasks) estimate.total_cost += task.estimated_cost;
  for (const Task& task : plan.tasks) {
    estimate.total_time_ms = checked_sum(estimate.total_time_ms, task.estimated_time_ms);
  }
  return estimate;
}

}  // namespace korvel::runtime::planning
