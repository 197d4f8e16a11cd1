#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "korvel/host/type_ref.hpp"
#include "korvel/runtime/reflection/analyzers/analyzers.hpp"
#include "korvel/runtime/reflection/confidence/confidence.hpp"
#include "korvel/runtime/reflection/config.hpp"
#include "korvel/runtime/reflection/context/context.hpp"
#include "korvel/runtime/reflection/detection/detection.hpp"
#include "korvel/runtime/reflection/errors.hpp"
#include "korvel/runtime/reflection/history/history.hpp"
#include "korvel/runtime/reflection/interfaces/interfaces.hpp"
#include "korvel/runtime/reflection/policies/policies.hpp"
#include "korvel/runtime/reflection/reflection.hpp"
#include "korvel/runtime/reflection/registry/registry.hpp"
#include "korvel/runtime/reflection/strategies/strategies.hpp"

namespace korvel::runtime::reflection {
namespace {

template <class... T>
std::vector<std::string_view> names_of() {
  return {host::type_ref<T>().name()...};
}

bool distinct(const std::vector<std::string_view>& names) {
  return std::set<std::string_view>(names.begin(), names.end()).size() == names.size();
}

TEST(ReflectionSurface, EveryListedNameIsTheClassItNames) {
  const auto root =
      names_of<ImprovementPriority, ImprovementType, IssueSeverity, IssueType, ReflectionStatus,
               ReflectionType, ReflectionAnalyzerError, ReflectionBudgetExceededError,
               ReflectionError, ReflectionNotFoundError, ReflectionStrategyError,
               ReflectionTimeoutError, AgentContext, AnalysisResult, ExecutionResult, GoalContext,
               ImprovementProposal, KnowledgeContext, MemoryContext, ReflectionChunk,
               ReflectionContext, ReflectionIssue, ReflectionMetrics, ReflectionPolicies,
               ReflectionRequest, ReflectionResult, ResourceUsage, ToolContext, TriggerRule,
               InMemoryConfidenceCalculator, InMemoryReflectionContextManager,
               InMemoryImprovementGenerator, InMemoryIssueDetector,
               InMemoryReflectionHistoryManager, ReflectionObservability, ReflectionPipeline,
               InMemoryReflectionPolicyManager, InMemoryAnalyzerRegistry,
               InMemoryReflectionRegistry, InMemoryStrategyRegistry, ReflectionRuntime>();
  EXPECT_EQ(public_names(), root);
  EXPECT_TRUE(distinct(public_names()));
  EXPECT_EQ(types::public_names(), std::vector<std::string_view>(root.begin(), root.begin() + 29));

  EXPECT_EQ(errors::public_names(),
            (names_of<errors::ReflectionAnalyzerError, errors::ReflectionBudgetExceededError,
                      errors::ReflectionError, errors::ReflectionNotFoundError,
                      errors::ReflectionStrategyError, errors::ReflectionTimeoutError>()));
  EXPECT_EQ(
      interfaces::public_names(),
      (names_of<interfaces::ConfidenceCalculatorInterface,
                interfaces::ImprovementGeneratorInterface, interfaces::IssueDetectorInterface,
                interfaces::ReflectionAnalyzerInterface, interfaces::ReflectionRuntimeInterface,
                interfaces::ReflectionStrategyInterface>()));
  EXPECT_EQ(
      registry::public_names(),
      (names_of<registry::InMemoryAnalyzerRegistry, registry::InMemoryConfidenceCalculatorRegistry,
                registry::InMemoryImprovementGeneratorRegistry,
                registry::InMemoryIssueDetectorRegistry, registry::InMemoryReflectionRegistry,
                registry::InMemoryStrategyRegistry>()));
  EXPECT_EQ(
      history::public_names(),
      (names_of<history::InMemoryReflectionHistoryManager, history::ReflectionHistoryStorage>()));
  EXPECT_EQ(policies::public_names(), names_of<policies::InMemoryReflectionPolicyManager>());
  EXPECT_EQ(analyzers::public_names(),
            (names_of<analyzers::ChainAnalyzer, analyzers::ErrorAnalyzer,
                      analyzers::KnowledgeAnalyzer, analyzers::MemoryAnalyzer,
                      analyzers::ReasoningAnalyzer, analyzers::ToolAnalyzer>()));
  EXPECT_EQ(
      detection::public_names(),
      (names_of<detection::InMemoryImprovementGenerator, detection::InMemoryIssueDetector>()));
  EXPECT_EQ(confidence::public_names(), names_of<confidence::InMemoryConfidenceCalculator>());
  EXPECT_EQ(context::public_names(),
            (names_of<context::ContextCollector, context::InMemoryReflectionContextManager,
                      context::ContextScope>()));
  EXPECT_EQ(strategies::public_names(),
            (names_of<strategies::AIAssistedStrategy, strategies::IterativeStrategy,
                      strategies::MultiPassStrategy, strategies::RuleBasedStrategy,
                      strategies::SelectiveStrategy, strategies::SinglePassStrategy>()));
}

TEST(ReflectionConfig, HoldsItsDefaultsAndSharesNone) {
  ReflectionConfig config;
  EXPECT_EQ(record_repr(config),
            "ReflectionConfig(enabled=True, default_strategy='single_pass', max_reflections=10, "
            "budget_tokens=10000, budget_cost=0.1, timeout=30.0, confidence_threshold=0.5, "
            "selective=False, focus_areas=[], enabled_analyzers=['reasoning', 'tool', "
            "'knowledge', 'memory', 'error', 'chain'], enabled_strategies=['single_pass', "
            "'multi_pass', 'iterative', 'selective', 'rule_based', 'ai_assisted'], metadata={})");
  config.enabled_analyzers.push_back("mine");
  config.focus_areas.push_back("tool");
  config.metadata["k"] = 1;
  EXPECT_EQ(ReflectionConfig{}.enabled_analyzers.size(), 6u);
  EXPECT_TRUE(ReflectionConfig{}.focus_areas.empty() && ReflectionConfig{}.metadata.empty());
}

}  // namespace
}  // namespace korvel::runtime::reflection
