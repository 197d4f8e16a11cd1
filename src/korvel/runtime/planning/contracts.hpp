// The vocabulary of goal and task planning: goals and their analysis, tasks and the dependency
// graph between them, execution plans, the request and result of one planning run, validation
// outcomes, cost estimates, optimized plans and replanning events.
//
// Records are plain values: nothing is checked, converted or derived when they are built or
// changed. Plans travel as `std::shared_ptr<ExecutionPlan>` wherever a registry or a result
// shares them, so a change made through one holder shows through every other. Enumerations take
// their text with `korvel::parse` and their member name with `korvel::parse_name`.
//
//   using namespace korvel::runtime::planning;
//   Goal goal{.id = "g1", .description = "Summarise the report", .type = GoalType::USER};
//   PlanningRequest request{.goal = goal};            // max_plans 1, timeout 30.0
//   TaskType type = korvel::parse<TaskType>("composite");
//   ExecutionPlan plan{.id = "plan_0a1b2c3d", .goal_id = "g1", .strategy = "sequential"};
//   plan.dependencies.insert_or_assign("task_1", std::vector<std::string>{"task_0"});
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/enum_name.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::planning {

using host::OrderedMap;
using host::Value;

// --- Goals and tasks ------------------------------------------------------------------------

// Where a goal comes from.
enum class GoalType { USER, SYSTEM, AGENT, WORKFLOW, COMPOSITE };
BOOST_DESCRIBE_ENUM(GoalType, USER, SYSTEM, AGENT, WORKFLOW, COMPOSITE)

// The stages of a goal; planning itself leaves goals CREATED.
enum class GoalStatus {
  CREATED,
  ANALYZING,
  DECOMPOSING,
  PLANNING,
  PLANNED,
  REPLANNING,
  COMPLETED,
  FAILED
};
BOOST_DESCRIBE_ENUM(GoalStatus, CREATED, ANALYZING, DECOMPOSING, PLANNING, PLANNED, REPLANNING,
                    COMPLETED, FAILED)

// The kind of a task; decomposition makes ATOMIC tasks.
enum class TaskType { ATOMIC, COMPOSITE, CONDITIONAL, PARALLEL, LOOP, HUMAN, EXTERNAL };
BOOST_DESCRIBE_ENUM(TaskType, ATOMIC, COMPOSITE, CONDITIONAL, PARALLEL, LOOP, HUMAN, EXTERNAL)

// The stages of a task's execution, for callers that track it; no record here holds one.
enum class TaskStatus { PENDING, READY, BLOCKED, RUNNING, COMPLETED, FAILED, SKIPPED, CANCELLED };
BOOST_DESCRIBE_ENUM(TaskStatus, PENDING, READY, BLOCKED, RUNNING, COMPLETED, FAILED, SKIPPED,
                    CANCELLED)

// The relation of a typed dependency; carried, never interpreted.
enum class DependencyType { FINISH_TO_START, START_TO_START, FINISH_TO_FINISH, START_TO_FINISH };
BOOST_DESCRIBE_ENUM(DependencyType, FINISH_TO_START, START_TO_START, FINISH_TO_FINISH,
                    START_TO_FINISH)

// Task id to the ids of the tasks it depends on, in insertion order.
using DependencyMap = OrderedMap<std::string, std::vector<std::string>>;

// Optional limits a goal carries; planning reads none of them.
struct GoalConstraints {
  std::optional<std::int64_t> max_tokens{};
  std::optional<double> max_cost{};
  std::optional<std::int64_t> max_time_ms{};
  std::optional<std::vector<std::string>> required_resources{};
  std::optional<std::vector<std::string>> excluded_resources{};
  bool operator==(const GoalConstraints&) const = default;
};
BOOST_DESCRIBE_STRUCT(GoalConstraints, (),
                      (max_tokens, max_cost, max_time_ms, required_resources, excluded_resources))

// What a caller wants achieved. `id`, `description` and `type` are required.
struct Goal {
  std::string id{};
  std::string description{};  // the only field goal analysis reads
  GoalType type = GoalType::USER;
  std::int64_t priority = 100;
  std::optional<GoalConstraints> constraints{};
  Value metadata{};  // map or null
  std::optional<std::string> parent_id{};
  GoalStatus status = GoalStatus::CREATED;
};
BOOST_DESCRIBE_STRUCT(Goal, (),
                      (id, description, type, priority, constraints, metadata, parent_id, status))
KORVEL_RECORD_EQUALITY(Goal)

// Whether a goal can be planned and how hard it is. The first three fields are required.
struct FeasibilityReport {
  bool is_feasible = false;
  double complexity_score = 0.0;
  std::string estimated_difficulty{};  // "easy", "medium" or "hard"
  std::vector<std::string> risks{};
  std::vector<std::string> recommendations{};
  bool operator==(const FeasibilityReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(FeasibilityReport, (),
                      (is_feasible, complexity_score, estimated_difficulty, risks, recommendations))

// An analysed goal, the input of decomposition. The first three fields are required.
struct GoalModel {
  Goal goal{};
  double complexity_score = 0.0;
  FeasibilityReport feasibility{};
  std::vector<Goal> sub_goals{};
  std::int64_t estimated_tasks = 0;
  std::int64_t estimated_depth = 0;
  Value analysis_metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(GoalModel, (),
                      (goal, complexity_score, feasibility, sub_goals, estimated_tasks,
                       estimated_depth, analysis_metadata))
KORVEL_RECORD_EQUALITY(GoalModel)

// One step of a plan. `id`, `name` and `type` are required. The order between tasks lives in a
// dependency map, not in `dependencies`, which planning leaves empty.
struct Task {
  std::string id{};
  std::string name{};
  TaskType type = TaskType::ATOMIC;
  std::string description{};
  std::vector<std::string> dependencies{};
  std::vector<std::string> preconditions{};
  std::vector<std::string> postconditions{};
  std::int64_t estimated_tokens = 0;
  double estimated_cost = 0.0;
  std::int64_t estimated_time_ms = 0;
  std::int64_t priority = 100;
  Value metadata{};  // map or null
  std::optional<std::vector<std::string>> sub_tasks{};
  std::optional<std::string> condition{};
  std::optional<std::int64_t> max_iterations{};
  std::optional<std::int64_t> timeout_ms{};
  std::vector<std::string> required_permissions{};
};
BOOST_DESCRIBE_STRUCT(Task, (),
                      (id, name, type, description, dependencies, preconditions, postconditions,
                       estimated_tokens, estimated_cost, estimated_time_ms, priority, metadata,
                       sub_tasks, condition, max_iterations, timeout_ms, required_permissions))
KORVEL_RECORD_EQUALITY(Task)

// An explicit, typed dependency between two tasks; carried for callers.
struct TaskDependency {
  std::string from_task_id{};
  std::string to_task_id{};
  DependencyType type = DependencyType::FINISH_TO_START;
  std::optional<std::string> condition{};
  bool operator==(const TaskDependency&) const = default;
};
BOOST_DESCRIBE_STRUCT(TaskDependency, (), (from_task_id, to_task_id, type, condition))

// The tasks of a goal and the order between them.
struct DependencyGraph {
  OrderedMap<std::string, Task> nodes{};
  DependencyMap edges{};
  std::vector<std::string> topological_order{};
  std::vector<std::vector<std::string>> parallel_groups{};
  std::vector<std::string> critical_path{};
};
BOOST_DESCRIBE_STRUCT(DependencyGraph, (),
                      (nodes, edges, topological_order, parallel_groups, critical_path))
KORVEL_RECORD_EQUALITY(DependencyGraph)

// --- Plans, requests and results ------------------------------------------------------------

// The strategies a request may name; only SEQUENTIAL and DAG have one.
enum class PlanningStrategyType { SEQUENTIAL, HTN, DAG, TREE_SEARCH, GOAL_STACK, AI_ASSISTED };
BOOST_DESCRIBE_ENUM(PlanningStrategyType, SEQUENTIAL, HTN, DAG, TREE_SEARCH, GOAL_STACK,
                    AI_ASSISTED)

// The stages of one planning run; a finished run is COMPLETED or FAILED.
enum class PlanningStatus {
  PENDING,
  ANALYZING,
  DECOMPOSING,
  GENERATING,
  VALIDATING,
  OPTIMIZING,
  COMPLETED,
  FAILED
};
BOOST_DESCRIBE_ENUM(PlanningStatus, PENDING, ANALYZING, DECOMPOSING, GENERATING, VALIDATING,
                    OPTIMIZING, COMPLETED, FAILED)

// Why a plan is to be replaced.
enum class ReplanEventType { TASK_FAILURE, CONSTRAINT_CHANGE, GOAL_CHANGE, FAILURE_RECOVERY };
BOOST_DESCRIBE_ENUM(ReplanEventType, TASK_FAILURE, CONSTRAINT_CHANGE, GOAL_CHANGE, FAILURE_RECOVERY)

// What a plan optimization aims at.
enum class OptimizationObjective { COST, TOKENS, TIME, PARALLELIZATION, RESOURCES };
BOOST_DESCRIBE_ENUM(OptimizationObjective, COST, TOKENS, TIME, PARALLELIZATION, RESOURCES)

// The tasks chosen for one goal with the dependencies between them. The first five fields are
// required. `metadata["tags"]`, a list of texts, holds the tags a registry searches.
struct ExecutionPlan {
  std::string id{};
  std::string goal_id{};
  std::vector<Task> tasks{};
  DependencyMap dependencies{};
  std::string strategy{};  // the name of the strategy that built it
  std::int64_t version = 1;
  std::optional<std::string> parent_plan_id{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ExecutionPlan, (),
                      (id, goal_id, tasks, dependencies, strategy, version, parent_plan_id,
                       metadata))
KORVEL_RECORD_EQUALITY(ExecutionPlan)

// Limits for one planning run; carried to plan generation, which applies none of them.
struct PlanningConstraints {
  std::optional<std::int64_t> max_tokens{};
  std::optional<double> max_cost{};
  std::optional<std::int64_t> max_time_ms{};
  std::optional<std::int64_t> max_tasks{};
  std::optional<std::int64_t> max_parallel{};
  std::optional<std::vector<std::string>> required_resources{};
  std::optional<std::vector<std::string>> excluded_tasks{};
  std::optional<std::int64_t> priority{};
  bool operator==(const PlanningConstraints&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanningConstraints, (),
                      (max_tokens, max_cost, max_time_ms, max_tasks, max_parallel,
                       required_resources, excluded_tasks, priority))

// The host's input to one planning run. `goal` is required; the runtime reads only `goal` and
// `constraints`, the other fields are carried for callers.
struct PlanningRequest {
  Goal goal{};
  std::optional<PlanningStrategyType> strategy{};
  std::optional<PlanningConstraints> constraints{};
  Value context{};  // map or null
  std::int64_t max_plans = 1;
  double timeout = 30.0;  // seconds
  Value metadata{};       // map or null
};
BOOST_DESCRIBE_STRUCT(PlanningRequest, (),
                      (goal, strategy, constraints, context, max_plans, timeout, metadata))
KORVEL_RECORD_EQUALITY(PlanningRequest)

// Measurements of one planning run, in milliseconds and counts.
struct PlanningMetrics {
  double analysis_time_ms = 0.0;
  double decomposition_time_ms = 0.0;
  double generation_time_ms = 0.0;
  double validation_time_ms = 0.0;
  double optimization_time_ms = 0.0;
  double total_time_ms = 0.0;
  std::int64_t plans_generated = 0;
  std::int64_t plans_validated = 0;
  std::int64_t plans_rejected = 0;
  bool operator==(const PlanningMetrics&) const = default;
};
BOOST_DESCRIBE_STRUCT(PlanningMetrics, (),
                      (analysis_time_ms, decomposition_time_ms, generation_time_ms,
                       validation_time_ms, optimization_time_ms, total_time_ms, plans_generated,
                       plans_validated, plans_rejected))

// The outcome of one planning run. The first five fields are required (`selected_plan` may be
// null). Plans compare by identity: a result holds the registered plans themselves.
struct PlanningResult {
  std::vector<std::shared_ptr<ExecutionPlan>> plans{};
  std::shared_ptr<ExecutionPlan> selected_plan{};
  Goal goal{};
  PlanningStatus status = PlanningStatus::PENDING;
  PlanningMetrics metrics{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(PlanningResult, (), (plans, selected_plan, goal, status, metrics, metadata))
KORVEL_RECORD_EQUALITY(PlanningResult)

// One problem validation found in a plan: returned as data, never thrown. `code` and
// `message` are required.
struct ValidationError {
  std::string code{};
  std::string message{};
  std::optional<std::string> task_id{};
  std::optional<std::string> dependency{};
  std::string severity = "error";
  bool operator==(const ValidationError&) const = default;
};
BOOST_DESCRIBE_STRUCT(ValidationError, (), (code, message, task_id, dependency, severity))

// A non-blocking remark on a plan. `code` and `message` are required.
struct ValidationWarning {
  std::string code{};
  std::string message{};
  std::optional<std::string> task_id{};
  bool operator==(const ValidationWarning&) const = default;
};
BOOST_DESCRIBE_STRUCT(ValidationWarning, (), (code, message, task_id))

// The outcome of validating one plan; `is_valid` is required and not derived from `errors`.
struct ValidationResult {
  bool is_valid = false;
  std::vector<ValidationError> errors{};
  std::vector<ValidationWarning> warnings{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ValidationResult, (), (is_valid, errors, warnings, metadata))
KORVEL_RECORD_EQUALITY(ValidationResult)

// The estimated cost of one task; `task_id` is required.
struct TaskCostEstimate {
  std::string task_id{};
  std::int64_t estimated_tokens = 0;
  double estimated_cost = 0.0;
  std::int64_t estimated_time_ms = 0;
  double confidence = 1.0;
  bool operator==(const TaskCostEstimate&) const = default;
};
BOOST_DESCRIBE_STRUCT(TaskCostEstimate, (),
                      (task_id, estimated_tokens, estimated_cost, estimated_time_ms, confidence))

// The estimated cost of a whole plan; the totals are not derived from `task_estimates`.
struct CostEstimate {
  std::int64_t total_tokens = 0;
  double total_cost = 0.0;
  std::int64_t total_time_ms = 0;
  std::vector<TaskCostEstimate> task_estimates{};
  bool operator==(const CostEstimate&) const = default;
};
BOOST_DESCRIBE_STRUCT(CostEstimate, (), (total_tokens, total_cost, total_time_ms, task_estimates))

// The change of one measure by an optimization. The first three fields are required.
struct OptimizationImprovement {
  std::string objective{};
  double original = 0.0;
  double optimized = 0.0;
  double improvement_pct = 0.0;
  bool operator==(const OptimizationImprovement&) const = default;
};
BOOST_DESCRIBE_STRUCT(OptimizationImprovement, (),
                      (objective, original, optimized, improvement_pct))

// A plan after optimization with its costs before and after. The first three fields are
// required; `plan` is the optimized plan itself, compared by identity.
struct OptimizedPlan {
  std::shared_ptr<ExecutionPlan> plan{};
  CostEstimate original_cost{};
  CostEstimate optimized_cost{};
  std::vector<OptimizationImprovement> improvements{};
  std::vector<OptimizationObjective> objectives{};
  bool operator==(const OptimizedPlan&) const = default;
};
BOOST_DESCRIBE_STRUCT(OptimizedPlan, (),
                      (plan, original_cost, optimized_cost, improvements, objectives))

// The reason to replace a plan. `event_type` and `plan_id` are required.
struct ReplanEvent {
  ReplanEventType event_type = ReplanEventType::TASK_FAILURE;
  std::string plan_id{};
  std::optional<std::string> task_id{};
  std::string reason{};
  Value context{};  // map or null
};
BOOST_DESCRIBE_STRUCT(ReplanEvent, (), (event_type, plan_id, task_id, reason, context))
KORVEL_RECORD_EQUALITY(ReplanEvent)

using host::operators::operator<<;

}  // namespace korvel::runtime::planning
