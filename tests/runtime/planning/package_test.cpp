#include "korvel/runtime/planning.hpp"

#include <gtest/gtest.h>

#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>
#include <type_traits>

namespace korvel::runtime::planning {
namespace {

// Host code takes every planning name from the one include; the errors are the module's own.
TEST(PlanningPackage, PublishesEveryNameFromOneInclude) {
  using Published = boost::mp11::mp_list<
      CostEstimate, DependencyGraph, DependencyType, ExecutionPlan, FeasibilityReport, Goal,
      GoalConstraints, GoalModel, GoalStatus, GoalType, OptimizationImprovement,
      OptimizationObjective, OptimizedPlan, PlanningConstraints, PlanningMetrics, PlanningRequest,
      PlanningResult, PlanningStatus, PlanningStrategyType, ReplanEvent, ReplanEventType, Task,
      TaskCostEstimate, TaskDependency, TaskStatus, TaskType, ValidationError, ValidationWarning,
      ValidationResult, PlanningNotFoundError, PlanningReplanError, PlanningStrategyError,
      PlanningTimeoutError, PlanningValidationError, CostEstimatorInterface, GoalAnalyzerInterface,
      PlanGeneratorInterface, PlanOptimizerInterface, PlanRegistryInterface, PlanValidatorInterface,
      PlanningRuntimeInterface, PlanningStrategyInterface, TaskDecomposerInterface, GoalAnalyzer,
      TaskDecomposer, PlanGenerator, PlanOptimizer, PlanValidator, DAGStrategy, SequentialStrategy,
      InMemoryPlanRegistry, PlanningRuntime, PlanningObservability>;
  static_assert(boost::mp11::mp_size<boost::mp11::mp_unique<Published>>::value == 53);
  static_assert(std::is_same_v<PlanningTimeoutError, errors::PlanningTimeoutError>);
  static_assert(std::is_base_of_v<errors::PlanningError, PlanningReplanError>);
  static_assert(std::is_base_of_v<PlanningRuntimeInterface, PlanningRuntime>);
  static_assert(std::is_abstract_v<CostEstimatorInterface>);
  PlanningNotFoundError missing("plan_x");
  EXPECT_EQ(missing.code(), "PLANNING_NOT_FOUND");
}

}  // namespace
}  // namespace korvel::runtime::planning
