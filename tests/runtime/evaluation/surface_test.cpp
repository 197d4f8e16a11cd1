#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string_view>
#include <type_traits>

#include "korvel/runtime/evaluation/evaluation.hpp"
#include "korvel/runtime/evaluation/evaluators/evaluators.hpp"
#include "korvel/runtime/evaluation/history/history.hpp"
#include "korvel/runtime/evaluation/interfaces/interfaces.hpp"
#include "korvel/runtime/evaluation/policies/policies.hpp"
#include "korvel/runtime/evaluation/registry/registry.hpp"
#include "korvel/runtime/evaluation/strategies/strategies.hpp"
#include "korvel/runtime/evaluation/types/types.hpp"

namespace korvel::runtime::evaluation {
namespace {

using Names = std::span<const std::string_view>;

bool contains(Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(EvaluationSurface, ListLengthsOrderAndNoRepeats) {
  struct Case {
    const char* package;
    Names names;
    std::size_t size;
    std::string_view first;
    std::string_view last;
  };
  for (const Case& c : {
           Case{"evaluation", public_names(), 68, "EscalationPolicy", "RuleBasedStrategy"},
           Case{"types", types::public_names(), 37, "EscalationPolicy", "ToolContext"},
           Case{"evaluators", evaluators::public_names(), 11, "AutomaticEvaluator",
                "WorkflowEvaluator"},
           Case{"interfaces", interfaces::public_names(), 6, "ConfidenceAssessorInterface",
                "ScorerInterface"},
           Case{"registry", registry::public_names(), 5, "InMemoryEvaluationRegistry",
                "InMemoryStrategyRegistry"},
           Case{"history", history::public_names(), 2, "InMemoryEvaluationHistoryManager",
                "EvaluationHistoryStorage"},
           Case{"policies", policies::public_names(), 1, "InMemoryEvaluationPolicyManager",
                "InMemoryEvaluationPolicyManager"},
           Case{"strategies", strategies::public_names(), 5, "AIAssistedStrategy",
                "RuleBasedStrategy"},
       }) {
    SCOPED_TRACE(c.package);
    ASSERT_EQ(c.names.size(), c.size);
    EXPECT_EQ(c.names.front(), c.first);
    EXPECT_EQ(c.names.back(), c.last);
    EXPECT_EQ(std::set<std::string_view>(c.names.begin(), c.names.end()).size(), c.size);
  }
  // The evaluators and strategies lists are alphabetical, and every strategy is a root name.
  EXPECT_TRUE(std::is_sorted(evaluators::public_names().begin(), evaluators::public_names().end()));
  EXPECT_TRUE(std::is_sorted(strategies::public_names().begin(), strategies::public_names().end()));
  for (std::string_view name : strategies::public_names()) {
    EXPECT_TRUE(contains(public_names(), name)) << name;
  }
}

TEST(EvaluationSurface, TypesListSitsInTheRootListAroundTheConfig) {
  const Names root = public_names();
  const Names vocabulary = types::public_names();
  for (std::size_t i = 0; i < vocabulary.size(); ++i) {
    SCOPED_TRACE(vocabulary[i]);
    EXPECT_EQ(root[i < 18 ? i : i + 1], vocabulary[i]);
  }
  EXPECT_EQ(root[18], "EvaluationConfig");
  // The judges and the contracts are reached through their own packages only.
  for (std::string_view name : {"EvaluatorInterface", "FaithfulnessEvaluator",
                                "ContextRelevanceEvaluator", "EvaluationHistoryStorage"}) {
    EXPECT_FALSE(contains(root, name)) << name;
  }
  EXPECT_TRUE(contains(evaluators::public_names(), "FaithfulnessEvaluator"));
  for (std::string_view name : evaluators::public_names()) {
    if (name != "FaithfulnessEvaluator" && name != "ContextRelevanceEvaluator") {
      EXPECT_TRUE(contains(root, name)) << name;
    }
  }
}

TEST(EvaluationSurface, NamesAreTheDefiningModulesTypes) {
  static_assert(std::is_same_v<EvaluationStatus, types::EvaluationStatus>);
  static_assert(std::is_same_v<EvaluationResult, types::EvaluationResult>);
  static_assert(std::is_same_v<EvaluationTimeoutError, types::EvaluationTimeoutError>);
  static_assert(std::is_same_v<AutomaticEvaluator, evaluators::AutomaticEvaluator>);
  static_assert(
      std::is_same_v<InMemoryEvaluationHistoryManager, history::InMemoryEvaluationHistoryManager>);
  static_assert(std::is_same_v<InMemoryStrategyRegistry, registry::InMemoryStrategyRegistry>);
  static_assert(std::is_same_v<RuleBasedStrategy, strategies::RuleBasedStrategy>);
  static_assert(std::is_same_v<InMemoryReportGenerator, report::InMemoryReportGenerator>);
  static_assert(std::is_base_of_v<registry::EvaluationStrategy, MetricBasedStrategy>);
  static_assert(std::is_same_v<CompositeStrategy, strategies::CompositeStrategy>);
  static_assert(std::is_base_of_v<registry::EvaluationStrategy, AIAssistedStrategy>);
  static_assert(std::is_base_of_v<registry::EvaluationStrategy, HumanInLoopStrategy>);
  static_assert(std::is_base_of_v<interfaces::EvaluatorInterface, AutomaticEvaluator>);
  const GoalContext goal{.goal_status = "completed"};
  EXPECT_EQ(goal, (types::GoalContext{.goal_status = "completed"}));
}

}  // namespace
}  // namespace korvel::runtime::evaluation
