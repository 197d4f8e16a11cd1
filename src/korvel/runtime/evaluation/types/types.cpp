#include "korvel/runtime/evaluation/types/types.hpp"

#include <array>

namespace korvel::runtime::evaluation::types {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 37> names{
      "EscalationPolicy",
      "EvaluationStatus",
      "EvaluationType",
      "HumanReviewPolicy",
      "MetricType",
      "QualityCategory",
      "RecommendationPriority",
      "RecommendationType",
      "EvaluationBudgetExceededError",
      "EvaluationError",
      "EvaluationEvaluatorError",
      "EvaluationMetricError",
      "EvaluationNotFoundError",
      "EvaluationScoringError",
      "EvaluationStrategyError",
      "EvaluationTimeoutError",
      "AgentContext",
      "EvaluationChunk",
      "EvaluationContext",
      "EvaluationMetric",
      "EvaluationMetrics",
      "EvaluationObjective",
      "EvaluationPolicies",
      "EvaluationRecommendation",
      "EvaluationReport",
      "EvaluationRequest",
      "EvaluationResult",
      "EvaluationScore",
      "ExecutionResult",
      "GoalContext",
      "KnowledgeContext",
      "MemoryContext",
      "PlanContext",
      "QualityAssessment",
      "ResourceUsage",
      "ResponseContext",
      "ToolContext",
  };
  return names;
}

}  // namespace korvel::runtime::evaluation::types
