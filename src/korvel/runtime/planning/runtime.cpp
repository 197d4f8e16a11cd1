#include "korvel/runtime/planning/runtime.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/planning/goal.hpp"
#include "korvel/runtime/planning/internal/new_plan.hpp"
#include "korvel/runtime/planning/plan.hpp"
#include "korvel/runtime/planning/registry.hpp"
#include "korvel/runtime/planning/task.hpp"

namespace korvel::runtime::planning {

namespace {

// Ids are 32 random bits: a clash with a held id is rare, five in a row is a broken source.
constexpr int kIdDraws = 5;

template <class Interface, class Default>
std::shared_ptr<Interface> or_default(std::shared_ptr<Interface> given) {
  if (given) return given;
  return std::make_shared<Default>();
}

}  // namespace

PlanningRuntime::PlanningRuntime() : PlanningRuntime(PlanningComponents{}) {}

PlanningRuntime::PlanningRuntime(PlanningComponents components)
    : goal_analyzer_(
          or_default<GoalAnalyzerInterface, GoalAnalyzer>(std::move(components.goal_analyzer))),
      task_decomposer_(or_default<TaskDecomposerInterface, TaskDecomposer>(
          std::move(components.task_decomposer))),
      plan_generator_(
          or_default<PlanGeneratorInterface, PlanGenerator>(std::move(components.plan_generator))),
      plan_validator_(
          or_default<PlanValidatorInterface, PlanValidator>(std::move(components.plan_validator))),
      registry_(
          or_default<PlanRegistryInterface, InMemoryPlanRegistry>(std::move(components.registry))) {
}

async::Task<PlanningResult> PlanningRuntime::plan(PlanningRequest request) {
  co_return run_pipeline(std::move(request));
}

PlanningResult PlanningRuntime::run_pipeline(PlanningRequest request) {
  const double start = host::now_utc().epoch_seconds();
  const GoalModel goal_model = goal_analyzer_->analyze(request.goal);
  std::vector<Task> tasks = task_decomposer_->decompose(goal_model);
  DependencyGraph graph = task_decomposer_->build_dependency_graph(tasks);
  auto plan = std::make_shared<ExecutionPlan>(
      plan_generator_->generate(std::move(tasks), std::move(graph.edges), request.constraints));
  plan->goal_id = request.goal.id;
  const bool valid = plan_validator_->validate(*plan).is_valid;
  if (valid) {
    claim_free_id(*plan);
    registry_->register_(plan);
  }
  const double elapsed_ms = (host::now_utc().epoch_seconds() - start) * 1000.0;

  PlanningResult result{
      .goal = std::move(request.goal),
      .status = valid ? PlanningStatus::COMPLETED : PlanningStatus::FAILED,
      .metrics = {
          .total_time_ms = elapsed_ms, .plans_generated = 1, .plans_validated = valid ? 1 : 0}};
  if (valid) {
    result.plans.push_back(plan);
    result.selected_plan = std::move(plan);
  }
  return result;
}

void PlanningRuntime::claim_free_id(ExecutionPlan& plan) const {
  for (int draw = 0; registry_->get(plan.id); ++draw) {
    if (draw == kIdDraws) {
      throw host::RuntimeError("no free plan id after " + std::to_string(kIdDraws) + " draws");
    }
    plan.id = internal::new_plan_id();
  }
}

async::Task<PlanningResult> PlanningRuntime::replan(std::string /*plan_id*/,
                                                    ReplanEvent /*event*/) {
  PlanningRequest request{
      .goal = {.id = "replan", .description = "Replanning", .type = GoalType::SYSTEM}};
  co_return co_await plan(std::move(request));
}

std::shared_ptr<ExecutionPlan> PlanningRuntime::get_plan(std::string_view plan_id) const {
  return registry_->get(plan_id);
}

std::vector<std::shared_ptr<ExecutionPlan>> PlanningRuntime::do_list_plans(
    std::optional<std::string> goal_id) const {
  std::vector<std::shared_ptr<ExecutionPlan>> plans = registry_->search();
  if (goal_id) {
    std::erase_if(plans, [&](const auto& plan) { return plan->goal_id != *goal_id; });
  }
  return plans;
}

async::Task<bool> PlanningRuntime::health_check() { co_return true; }

}  // namespace korvel::runtime::planning
