#include "korvel/runtime/evaluation/evaluation.hpp"

#include <array>

namespace korvel::runtime::evaluation {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 68> names{
      // Enumerations.
      "EscalationPolicy",
      "EvaluationStatus",
      "EvaluationType",
      "HumanReviewPolicy",
      "MetricType",
      "QualityCategory",
      "RecommendationPriority",
      "RecommendationType",
      // Errors.
      "EvaluationBudgetExceededError",
      "EvaluationError",
      "EvaluationEvaluatorError",
      "EvaluationMetricError",
      "EvaluationNotFoundError",
      "EvaluationScoringError",
      "EvaluationStrategyError",
      "EvaluationTimeoutError",
      // Records.
      "AgentContext",
      "EvaluationChunk",
      "EvaluationConfig",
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
      // Components.
      "InMemoryConfidenceAssessor",
      "AutomaticEvaluator",
      "GoalEvaluator",
      "HumanFeedbackEvaluator",
      "KnowledgeQualityEvaluator",
      "MemoryQualityEvaluator",
      "PlanEvaluator",
      "ResponseEvaluator",
      "ToolResultEvaluator",
      "WorkflowEvaluator",
      "InMemoryEvaluationHistoryManager",
      "EvaluationObservability",
      "EvaluationPipeline",
      "InMemoryEvaluationPolicyManager",
      "InMemoryRecommendationGenerator",
      "InMemoryEvaluationRegistry",
      "InMemoryEvaluatorRegistry",
      "InMemoryMetricRegistry",
      "InMemoryScorerRegistry",
      "InMemoryStrategyRegistry",
      "InMemoryReportGenerator",
      "EvaluationRuntime",
      "CompositeScorer",
      "MultiCriteriaScorer",
      "WeightedScorer",
      "AIAssistedStrategy",
      "CompositeStrategy",
      "HumanInLoopStrategy",
      "MetricBasedStrategy",
      "RuleBasedStrategy",
  };
  return names;
}

}  // namespace korvel::runtime::evaluation
