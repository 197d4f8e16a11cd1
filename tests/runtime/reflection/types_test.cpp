#include "korvel/runtime/reflection/types/types.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::reflection::types {
namespace {

template <class E>
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (E member : members<E>()) out.push_back(to_string(member));
  return out;
}

TEST(ReflectionEnumerations, ListTheirTextsInDeclaredOrder) {
  EXPECT_EQ(texts<ReflectionType>(),
            (std::vector<std::string>{"self", "intermediate", "final", "error", "tool", "knowledge",
                                      "memory", "chain", "multi_step"}));
  EXPECT_EQ(texts<ReflectionStatus>(),
            (std::vector<std::string>{"pending", "running", "completed", "failed", "timeout",
                                      "cancelled"}));
  EXPECT_EQ(texts<IssueType>(),
            (std::vector<std::string>{"reasoning", "tool_usage", "knowledge_usage", "memory_usage",
                                      "error_handling", "efficiency", "quality", "consistency"}));
  // Gravity order, not alphabetical.
  EXPECT_EQ(texts<IssueSeverity>(),
            (std::vector<std::string>{"critical", "high", "medium", "low", "info"}));
  EXPECT_EQ(texts<ImprovementType>(),
            (std::vector<std::string>{"reasoning", "tool_selection", "knowledge_retrieval",
                                      "memory_usage", "error_handling", "efficiency", "quality"}));
  EXPECT_EQ(texts<ImprovementPriority>(),
            (std::vector<std::string>{"critical", "high", "medium", "low"}));
}

TEST(ReflectionEnumerations, ParseTextsAndNamesExactly) {
  EXPECT_EQ(parse<ReflectionType>("multi_step"), ReflectionType::MULTI_STEP);
  EXPECT_EQ(fmt::format("{}", ReflectionType::MULTI_STEP), "multi_step");
  EXPECT_EQ(host::parse_name<ReflectionType>("MULTI_STEP"), ReflectionType::MULTI_STEP);
  struct Case {
    std::function<void()> parse_it;
    std::string message;
  };
  const std::vector<Case> refused = {
      {[] { (void)parse<ReflectionType>("MULTI_STEP"); },
       "'MULTI_STEP' is not a valid ReflectionType"},
      {[] { (void)parse<ImprovementType>("consistency"); },
       "'consistency' is not a valid ImprovementType"},
      {[] { (void)parse<ImprovementPriority>("info"); },
       "'info' is not a valid ImprovementPriority"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    try {
      c.parse_it();
      ADD_FAILURE() << "parsed";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A lookup by member name misses as a key lookup does.
  EXPECT_THROW((void)host::parse_name<ReflectionType>("multi_step"), LookupError);
}

TEST(ReflectionErrors, FixCodesMessagesAndDetails) {
  struct Case {
    std::function<void()> raise;
    std::string type, code, message;
    Value details;
  };
  const std::vector<Case> cases = {
      {[] { throw ReflectionError("boom"); }, "ReflectionError", "UNKNOWN_ERROR", "boom",
       Value::object()},
      {[] { throw ReflectionError("boom", "X", Value::object()); }, "ReflectionError", "X", "boom",
       Value::object()},
      {[] {
         throw ReflectionStrategyError("s", "STRAT", {{"k", 1}});
       },
       "ReflectionStrategyError",
       "STRAT",
       "s",
       {{"k", 1}}},
      {[] { throw ReflectionAnalyzerError("a"); }, "ReflectionAnalyzerError", "UNKNOWN_ERROR", "a",
       Value::object()},
      {[] { throw ReflectionTimeoutError(30.0); },
       "ReflectionTimeoutError",
       "REFLECTION_TIMEOUT",
       "Reflection timed out after 30.0s",
       {{"timeout", 30.0}}},
      {[] { throw ReflectionTimeoutError(2.5); },
       "ReflectionTimeoutError",
       "REFLECTION_TIMEOUT",
       "Reflection timed out after 2.5s",
       {{"timeout", 2.5}}},
      {[] { throw ReflectionTimeoutError(30); },
       "ReflectionTimeoutError",
       "REFLECTION_TIMEOUT",
       "Reflection timed out after 30s",
       {{"timeout", 30}}},
      {[] { throw ReflectionBudgetExceededError("tokens", 10000, 12000.5); },
       "ReflectionBudgetExceededError",
       "REFLECTION_BUDGET_EXCEEDED",
       "Reflection budget exceeded: tokens",
       {{"budget_type", "tokens"}, {"limit", 10000}, {"actual", 12000.5}}},
      {[] { throw ReflectionNotFoundError("r-1"); },
       "ReflectionNotFoundError",
       "REFLECTION_NOT_FOUND",
       "Reflection 'r-1' not found",
       {{"reflection_id", "r-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const ReflectionError& e) {
      EXPECT_EQ(e.class_name(), c.type);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.details().dump(), c.details.dump());
    }
  }
  EXPECT_THROW(throw ReflectionNotFoundError("r"), ::korvel::errors::KorvelError);
}

TEST(ReflectionRecords, DefaultsAreTheDocumentedOnes) {
  const ReflectionMetrics metrics;
  EXPECT_EQ(metrics.confidence_before, 1.0);
  EXPECT_EQ(metrics.confidence_after, 1.0);
  EXPECT_EQ(metrics.resource_usage, (ResourceUsage{.tokens = 0, .cost = 0.0, .duration_ms = 0.0}));

  const ReflectionPolicies policies;
  EXPECT_EQ(record_repr(policies),
            "ReflectionPolicies(max_reflections=10, budget_tokens=10000, budget_cost=0.1, "
            "timeout=30.0, trigger_rules=[], threshold=0.5, selective=False, focus_areas=[])");
  EXPECT_TRUE(TriggerRule{}.enabled);

  const ReflectionRequest request;
  EXPECT_EQ(request.reflection_type, ReflectionType::SELF);
  EXPECT_FALSE(request.metadata || request.context || request.strategy || request.policies);
  EXPECT_EQ(request.timeout, 30.0);

  const ReflectionResult result;
  EXPECT_EQ(result.status, ReflectionStatus::PENDING);
  EXPECT_EQ(result.reflection_type, ReflectionType::SELF);
  EXPECT_EQ(result.confidence_adjustment, 0.0);
  EXPECT_TRUE(result.reflection_id.empty() && result.summary.empty());
  EXPECT_EQ(result.metrics, ReflectionMetrics{});

  const ReflectionChunk chunk;
  EXPECT_FALSE(chunk.status || chunk.summary || chunk.issue || chunk.improvement);

  const ReflectionIssue issue;
  EXPECT_EQ(issue.issue_type, IssueType::QUALITY);
  EXPECT_EQ(issue.severity, IssueSeverity::MEDIUM);
  const ImprovementProposal proposal;
  EXPECT_EQ(proposal.improvement_type, ImprovementType::QUALITY);
  EXPECT_EQ(proposal.priority, ImprovementPriority::MEDIUM);
  EXPECT_EQ(proposal.estimated_impact, 0.0);

  const AnalysisResult analysis{.analyzer_name = "tool", .reflection_type = ReflectionType::TOOL};
  EXPECT_EQ(analysis.score, 0.0);
  EXPECT_EQ(analysis.issues_found, 0);

  const ReflectionContext context;
  EXPECT_EQ(context.reflection_type, ReflectionType::SELF);
  EXPECT_TRUE(context.execution_result.success);
  EXPECT_FALSE(context.execution_result.error);
  EXPECT_FALSE(context.goal_context || context.agent_context || context.tool_context ||
               context.knowledge_context || context.memory_context);
}

TEST(ReflectionRecords, NeverShareADefault) {
  ReflectionMetrics a, b;
  a.metadata["k"] = 1;
  EXPECT_TRUE(b.metadata.empty());
  ReflectionContext c1, c2;
  c1.execution_result.output["x"] = 1;
  EXPECT_TRUE(c2.execution_result.output.empty());
  ReflectionPolicies p1, p2;
  p1.trigger_rules.push_back({.event = "e", .reflection_type = ReflectionType::TOOL});
  EXPECT_TRUE(p2.trigger_rules.empty());
}

TEST(ReflectionRecords, CompareMapsAsDictsAndShareSubContexts) {
  const auto tools = std::make_shared<ToolContext>(ToolContext{.tool_calls = {{{"name", "t"}}}});
  ReflectionContext one{.execution_id = "e", .tool_context = tools};
  ReflectionContext two{.execution_id = "e", .tool_context = tools};
  one.metadata = Value{{"a", 1}, {"b", 2}};
  two.metadata = Value{{"b", 2}, {"a", 1.0}};
  EXPECT_EQ(one, two);
  // A host that keeps its own handle changes what every holder sees.
  tools->tool_results.push_back({{"success", false}});
  EXPECT_EQ(one.tool_context->tool_results.size(), 1u);
  // Distinct but equal sub-contexts compare by value.
  two.tool_context = std::make_shared<ToolContext>(*tools);
  EXPECT_EQ(one, two);
  two.tool_context = nullptr;
  EXPECT_NE(one, two);
}

}  // namespace
}  // namespace korvel::runtime::reflection::types
