#include "korvel/runtime/reflection/types/types.hpp"

namespace korvel::runtime::reflection::types {

const std::vector<std::string_view>& public_names() {
  static const std::vector<std::string_view> names{
      "ImprovementPriority",
      "ImprovementType",
      "IssueSeverity",
      "IssueType",
      "ReflectionStatus",
      "ReflectionType",
      "ReflectionAnalyzerError",
      "ReflectionBudgetExceededError",
      "ReflectionError",
      "ReflectionNotFoundError",
      "ReflectionStrategyError",
      "ReflectionTimeoutError",
      "AgentContext",
      "AnalysisResult",
      "ExecutionResult",
      "GoalContext",
      "ImprovementProposal",
      "KnowledgeContext",
      "MemoryContext",
      "ReflectionChunk",
      "ReflectionContext",
      "ReflectionIssue",
      "ReflectionMetrics",
      "ReflectionPolicies",
      "ReflectionRequest",
      "ReflectionResult",
      "ResourceUsage",
      "ToolContext",
      "TriggerRule",
  };
  return names;
}

}  // namespace korvel::runtime::reflection::types
