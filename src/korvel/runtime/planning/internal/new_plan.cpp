#include "korvel/runtime/planning/internal/new_plan.hpp"

#include "korvel/host/ids.hpp"

namespace korvel::runtime::planning::internal {

std::string new_plan_id() { return "plan_" + host::uuid4_hex().substr(0, 8); }

ExecutionPlan new_plan(std::vector<Task> tasks, DependencyMap dependencies, std::string strategy) {
  return ExecutionPlan{.id = new_plan_id(),
                       .goal_id = "",
                       .tasks = std::move(tasks),
                       .dependencies = std::move(dependencies),
                       .strategy = std::move(strategy)};
}

}  // namespace korvel::runtime::planning::internal
