#include <gtest/gtest.h>

#include <memory>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/evaluation/observability.hpp"
#include "korvel/runtime/evaluation/policies/policies.hpp"

namespace korvel::runtime::evaluation {
namespace {

using policies::InMemoryEvaluationPolicyManager;
using types::EvaluationPolicies;
using types::EvaluationStatus;

TEST(EvaluationBudget, TenAllowedThenRefused) {
  InMemoryEvaluationPolicyManager budget;
  EXPECT_EQ(budget.get_evaluation_count("A"), 0);
  int allowed = 0;
  while (budget.should_evaluate("A") && allowed < 20) {
    budget.record_evaluation("A");
    ++allowed;
  }
  EXPECT_EQ(allowed, 10);
  EXPECT_TRUE(budget.should_evaluate("B"));
  budget.record_evaluation("A");
  budget.record_evaluation("A");
  EXPECT_EQ(budget.get_evaluation_count("A"), 12);

  budget.record_evaluation("B");
  budget.reset("A");
  EXPECT_EQ(budget.get_evaluation_count("A"), 0);
  EXPECT_TRUE(budget.should_evaluate("A"));
  EXPECT_EQ(budget.get_evaluation_count("B"), 1);
  budget.reset("never-recorded");
  budget.reset();
  EXPECT_EQ(budget.get_evaluation_count("B"), 0);
}

TEST(EvaluationBudget, CountsSurvivePolicyChangesAndSharedRecordsApply) {
  InMemoryEvaluationPolicyManager budget;
  for (int i = 0; i < 5; ++i) budget.record_evaluation("A");
  budget.update_policies(
      std::make_shared<EvaluationPolicies>(EvaluationPolicies{.max_evaluations = 3}));
  EXPECT_FALSE(budget.should_evaluate("A"));
  EXPECT_EQ(budget.get_evaluation_count("A"), 5);
  auto wider = std::make_shared<EvaluationPolicies>(EvaluationPolicies{.max_evaluations = 20});
  budget.update_policies(wider);
  EXPECT_TRUE(budget.should_evaluate("A"));
  EXPECT_EQ(budget.get_policies(), wider);
  EXPECT_THROW(budget.update_policies(nullptr), TypeError);

  // The caller's record is held, not copied: its later changes apply at the next check.
  auto shared = std::make_shared<EvaluationPolicies>();
  InMemoryEvaluationPolicyManager held(shared);
  shared->max_evaluations = 1;
  held.record_evaluation("A");
  EXPECT_FALSE(held.should_evaluate("A"));
  EXPECT_EQ(held.get_policies(), shared);
  shared->max_evaluations = 0;
  EXPECT_FALSE(held.should_evaluate("never-recorded"));

  // Managers built without a record never share one.
  InMemoryEvaluationPolicyManager other;
  EXPECT_NE(other.get_policies(), budget.get_policies());
  EXPECT_NE(other.get_policies(), InMemoryEvaluationPolicyManager().get_policies());
}

TEST(EvaluationCounters, StartsCompletionsAndReset) {
  using Result = types::EvaluationResult;
  EvaluationObservability counters;
  const auto metrics = [&] { return counters.get_metrics(); };
  EXPECT_EQ(metrics().dump(),
            R"({"active_evaluations":0,"total_evaluations":0,"success_count":0,"failed_count":0})");
  counters.on_evaluation_started("a");
  counters.on_evaluation_started("a");
  counters.on_evaluation_completed(Result{.status = EvaluationStatus::COMPLETED});
  EXPECT_EQ(metrics(), (Value{{"active_evaluations", 1},
                              {"total_evaluations", 2},
                              {"success_count", 1},
                              {"failed_count", 0}}));
  const Value snapshot = metrics();
  counters.on_evaluation_completed(Result{.status = EvaluationStatus::FAILED});
  EXPECT_EQ(snapshot["failed_count"], 0);
  EXPECT_EQ(metrics()["failed_count"], 1);
  EXPECT_EQ(metrics()["active_evaluations"], 0);

  // Other statuses only lower the active count, never below 0.
  for (auto status : {EvaluationStatus::CANCELLED, EvaluationStatus::TIMEOUT,
                      EvaluationStatus::PENDING, EvaluationStatus::RUNNING}) {
    counters.on_evaluation_completed(Result{.status = status});
  }
  EXPECT_EQ(metrics(), (Value{{"active_evaluations", 0},
                              {"total_evaluations", 2},
                              {"success_count", 1},
                              {"failed_count", 1}}));

  for (int i = 0; i < 3; ++i) counters.on_evaluation_started("b");
  counters.reset();
  counters.on_evaluation_completed(Result{.status = EvaluationStatus::COMPLETED});
  EXPECT_EQ(metrics(), (Value{{"active_evaluations", 0},
                              {"total_evaluations", 0},
                              {"success_count", 1},
                              {"failed_count", 0}}));
}

}  // namespace
}  // namespace korvel::runtime::evaluation
