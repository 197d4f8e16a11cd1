// The evaluation front door: the vocabulary (enumerations, errors, records), the settings record,
// the counters, the registries, the result history, the per-execution budget, the heuristic
// evaluators, the score aggregators, the five strategies and the confidence,
// report and recommendation generators, in one include and under `korvel::runtime::evaluation`.
// Each name is the very type of its defining module (`evaluation::EvaluationScore` is
// `evaluation::types::EvaluationScore`). The contracts (`interfaces/`), the model-as-judge
// evaluators (`evaluators/`) and the history contract (`history/storage.hpp`) are taken from their
// own headers. The evaluation pipeline and the facade (`EvaluationRuntime`) come with it too.
//
//   InMemoryEvaluationPolicyManager budget;
//   InMemoryEvaluationHistoryManager results;
//   AutomaticEvaluator automatic;
//   public_names().size();  // 68
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/confidence/assessor.hpp"           // IWYU pragma: export
#include "korvel/runtime/evaluation/config.hpp"                        // IWYU pragma: export
#include "korvel/runtime/evaluation/errors.hpp"                        // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/automatic.hpp"          // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/goal.hpp"               // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/human_feedback.hpp"     // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/knowledge_quality.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/memory_quality.hpp"     // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/plan.hpp"               // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/response.hpp"           // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/tool_result.hpp"        // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/workflow.hpp"           // IWYU pragma: export
#include "korvel/runtime/evaluation/history/manager.hpp"               // IWYU pragma: export
#include "korvel/runtime/evaluation/observability.hpp"                 // IWYU pragma: export
#include "korvel/runtime/evaluation/pipeline/pipeline.hpp"             // IWYU pragma: export
#include "korvel/runtime/evaluation/policies/manager.hpp"              // IWYU pragma: export
#include "korvel/runtime/evaluation/recommendation/generator.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/evaluation_registry.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/evaluator_registry.hpp"   // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/metric_registry.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/scorer_registry.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/registry/strategy_registry.hpp"    // IWYU pragma: export
#include "korvel/runtime/evaluation/report/generator.hpp"              // IWYU pragma: export
#include "korvel/runtime/evaluation/runtime.hpp"                       // IWYU pragma: export
#include "korvel/runtime/evaluation/scoring/scoring.hpp"               // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/ai_assisted.hpp"        // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/composite.hpp"          // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/human_in_loop.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/metric_based.hpp"       // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/rule_based.hpp"         // IWYU pragma: export
#include "korvel/runtime/evaluation/types/enums.hpp"                   // IWYU pragma: export
#include "korvel/runtime/evaluation/types/models.hpp"                  // IWYU pragma: export

namespace korvel::runtime::evaluation {

// Enumerations.
using types::EscalationPolicy;
using types::EvaluationStatus;
using types::EvaluationType;
using types::HumanReviewPolicy;
using types::MetricType;
using types::QualityCategory;
using types::RecommendationPriority;
using types::RecommendationType;

// Records (`EvaluationConfig` is this package's own).
using types::AgentContext;
using types::EvaluationChunk;
using types::EvaluationContext;
using types::EvaluationMetric;
using types::EvaluationMetrics;
using types::EvaluationObjective;
using types::EvaluationPolicies;
using types::EvaluationRecommendation;
using types::EvaluationReport;
using types::EvaluationRequest;
using types::EvaluationResult;
using types::EvaluationScore;
using types::ExecutionResult;
using types::GoalContext;
using types::KnowledgeContext;
using types::MemoryContext;
using types::PlanContext;
using types::QualityAssessment;
using types::ResourceUsage;
using types::ResponseContext;
using types::ToolContext;

// Components.
using confidence::InMemoryConfidenceAssessor;
using evaluators::AutomaticEvaluator;
using evaluators::GoalEvaluator;
using evaluators::HumanFeedbackEvaluator;
using evaluators::KnowledgeQualityEvaluator;
using evaluators::MemoryQualityEvaluator;
using evaluators::PlanEvaluator;
using evaluators::ResponseEvaluator;
using evaluators::ToolResultEvaluator;
using evaluators::WorkflowEvaluator;
using history::InMemoryEvaluationHistoryManager;
using pipeline::EvaluationPipeline;
using policies::InMemoryEvaluationPolicyManager;
using recommendation::InMemoryRecommendationGenerator;
using registry::InMemoryEvaluationRegistry;
using registry::InMemoryEvaluatorRegistry;
using registry::InMemoryMetricRegistry;
using registry::InMemoryScorerRegistry;
using registry::InMemoryStrategyRegistry;
using report::InMemoryReportGenerator;
using scoring::CompositeScorer;
using scoring::MultiCriteriaScorer;
using scoring::WeightedScorer;
using strategies::AIAssistedStrategy;
using strategies::CompositeStrategy;
using strategies::HumanInLoopStrategy;
using strategies::MetricBasedStrategy;
using strategies::RuleBasedStrategy;

// The public names of this package in their fixed order: enumerations, errors, records (with
// `EvaluationConfig`), then one component of each module.
std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation
