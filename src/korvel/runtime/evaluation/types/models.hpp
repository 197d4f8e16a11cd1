// The evaluation records: what an execution produced and touched, what an evaluation aims at and
// under which rules, its input (`EvaluationContext`, `EvaluationRequest`) and what it produces
// (scores, assessment, recommendations, report, run statistics, result, stream chunks).
//
// Records are plain described structs built with designated initialisers; every field has a
// default, containers and nested records are fresh per record, and nothing is validated. Free
// maps are `Value` objects, score maps `ScoreMap`. Finished results are shared: registries and
// histories hold and hand out `EvaluationResultPtr`s, the very records they were given. The
// execution's outcome, cost and activity records are shared with reflection; the rest are the
// evaluation area's own types, distinct from like-named records of other areas.
//
//   EvaluationContext context{
//       .execution_id = "run-1",
//       .response_context = ResponseContext{.response_content = "Paris"},
//       .knowledge_context = KnowledgeContext{.knowledge_results = {Value{{"content", "..."}}}},
//       .metadata = {{"question", "Capital of France?"}}};
//   auto result = std::make_shared<EvaluationResult>(EvaluationResult{.evaluation_id = "e1"});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/evaluation/types/enums.hpp"
#include "korvel/runtime/execution_records.hpp"

namespace korvel::runtime::evaluation::types {

// Metric name to number, in insertion order.
using ScoreMap = host::OrderedMap<std::string, double>;

// What the execution under evaluation produced, cost and touched; the same records reflection
// reads.
using execution::AgentContext;
using execution::ExecutionResult;
using execution::GoalContext;
using execution::KnowledgeContext;
using execution::MemoryContext;
using execution::ResourceUsage;
using execution::ToolContext;

struct ResponseContext {
  std::string response_id{};
  std::string response_content{};
  double response_quality = 0.0;
  Value response_metrics = Value::object();
};
BOOST_DESCRIBE_STRUCT(ResponseContext, (),
                      (response_id, response_content, response_quality, response_metrics))
KORVEL_RECORD_EQUALITY(ResponseContext)

struct PlanContext {
  std::string plan_id{};
  std::string plan_content{};
  double plan_quality = 0.0;
  Value plan_metrics = Value::object();
};
BOOST_DESCRIBE_STRUCT(PlanContext, (), (plan_id, plan_content, plan_quality, plan_metrics))
KORVEL_RECORD_EQUALITY(PlanContext)

// What the evaluated execution was meant to achieve.
struct EvaluationObjective {
  std::string objective_id{};
  std::string description{};
  std::vector<std::string> success_criteria{};
  double priority = 0.5;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationObjective, (),
                      (objective_id, description, success_criteria, priority, metadata))
KORVEL_RECORD_EQUALITY(EvaluationObjective)

// One metric a request asks for.
struct EvaluationMetric {
  std::string metric_id{};
  std::string metric_name{};
  MetricType metric_type = MetricType::CUSTOM;
  double weight = 1.0;
  std::optional<double> threshold{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationMetric, (),
                      (metric_id, metric_name, metric_type, weight, threshold, metadata))
KORVEL_RECORD_EQUALITY(EvaluationMetric)

// The rules for evaluating one execution. Only `max_evaluations` is enforced (by the policy
// manager); `timeout` is in seconds.
struct EvaluationPolicies {
  double score_threshold = 0.5;
  double confidence_threshold = 0.7;
  bool retry_recommendation = true;
  std::optional<EscalationPolicy> escalation_policy{};
  std::optional<HumanReviewPolicy> human_review_policy{};
  std::int64_t max_evaluations = 10;
  double timeout = 30.0;
  bool operator==(const EvaluationPolicies&) const = default;
};
BOOST_DESCRIBE_STRUCT(EvaluationPolicies, (),
                      (score_threshold, confidence_threshold, retry_recommendation,
                       escalation_policy, human_review_policy, max_evaluations, timeout))

// Everything an evaluator may look at for one execution. Sub-contexts and the objective are
// absent unless set; the judges read "question" from `metadata`.
struct EvaluationContext {
  std::string execution_id{};
  ExecutionResult execution_result{};
  EvaluationType evaluation_type = EvaluationType::AUTOMATIC;
  std::optional<EvaluationObjective> objective{};
  std::optional<GoalContext> goal_context{};
  std::optional<AgentContext> agent_context{};
  std::optional<ResponseContext> response_context{};
  std::optional<PlanContext> plan_context{};
  std::optional<ToolContext> tool_context{};
  std::optional<KnowledgeContext> knowledge_context{};
  std::optional<MemoryContext> memory_context{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationContext, (),
                      (execution_id, execution_result, evaluation_type, objective, goal_context,
                       agent_context, response_context, plan_context, tool_context,
                       knowledge_context, memory_context, metadata))
KORVEL_RECORD_EQUALITY(EvaluationContext)

// One judgement by one evaluator or strategy.
struct EvaluationScore {
  std::string score_id{};
  std::string metric_name{};
  double score = 0.0;
  double weight = 1.0;
  double normalized_score = 0.0;
  double confidence = 0.0;
  std::string reasoning{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationScore, (),
                      (score_id, metric_name, score, weight, normalized_score, confidence,
                       reasoning, metadata))
KORVEL_RECORD_EQUALITY(EvaluationScore)

// The quality band given to an evaluated execution.
struct QualityAssessment {
  std::string assessment_id{};
  QualityCategory quality_category = QualityCategory::AVERAGE;
  double quality_score = 0.0;
  double threshold = 0.5;
  std::string reasoning{};
  std::vector<std::string> strengths{};
  std::vector<std::string> weaknesses{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(QualityAssessment, (),
                      (assessment_id, quality_category, quality_score, threshold, reasoning,
                       strengths, weaknesses, metadata))
KORVEL_RECORD_EQUALITY(QualityAssessment)

// One proposed follow-up.
struct EvaluationRecommendation {
  std::string recommendation_id{};
  RecommendationType recommendation_type = RecommendationType::IMPROVE;
  RecommendationPriority priority = RecommendationPriority::MEDIUM;
  std::string description{};
  std::string rationale{};
  double estimated_impact = 0.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationRecommendation, (),
                      (recommendation_id, recommendation_type, priority, description, rationale,
                       estimated_impact, metadata))
KORVEL_RECORD_EQUALITY(EvaluationRecommendation)

// A readable summary of one evaluation.
struct EvaluationReport {
  std::string report_id{};
  std::string summary{};
  ScoreMap score_breakdown{};
  QualityAssessment quality_assessment{};
  double confidence = 0.0;
  std::vector<EvaluationRecommendation> recommendations{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationReport, (),
                      (report_id, summary, score_breakdown, quality_assessment, confidence,
                       recommendations, metadata))
KORVEL_RECORD_EQUALITY(EvaluationReport)

// The run statistics of one evaluation.
struct EvaluationMetrics {
  double duration_ms = 0.0;
  std::int64_t evaluators_run = 0;
  std::int64_t scores_calculated = 0;
  bool confidence_assessed = false;
  std::int64_t recommendations_generated = 0;
  ResourceUsage resource_usage{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationMetrics, (),
                      (duration_ms, evaluators_run, scores_calculated, confidence_assessed,
                       recommendations_generated, resource_usage, metadata))
KORVEL_RECORD_EQUALITY(EvaluationMetrics)

// What a caller asks the evaluation runtime to do. Unlike the other records, `metrics` and
// `metadata` are absent by default, not empty; `timeout` is in seconds and starts no timer.
struct EvaluationRequest {
  std::string execution_id{};
  ExecutionResult execution_result{};
  EvaluationType evaluation_type = EvaluationType::AUTOMATIC;
  std::optional<EvaluationObjective> objective{};
  std::optional<std::vector<EvaluationMetric>> metrics{};
  std::optional<std::string> strategy{};
  std::optional<EvaluationPolicies> policies{};
  double timeout = 30.0;
  std::optional<Value> metadata{};
};
BOOST_DESCRIBE_STRUCT(EvaluationRequest, (),
                      (execution_id, execution_result, evaluation_type, objective, metrics,
                       strategy, policies, timeout, metadata))
KORVEL_RECORD_EQUALITY(EvaluationRequest)

// The outcome of one evaluation. Its assessment, statistics and report are always present (a
// failed or refused result carries their defaults); `scores` maps a metric name to a number.
struct EvaluationResult {
  std::string evaluation_id{};
  std::string execution_id{};
  EvaluationType evaluation_type = EvaluationType::AUTOMATIC;
  EvaluationStatus status = EvaluationStatus::PENDING;
  ScoreMap scores{};
  double overall_score = 0.0;
  double confidence = 0.0;
  QualityAssessment quality_assessment{};
  std::vector<EvaluationRecommendation> recommendations{};
  EvaluationMetrics metrics{};
  EvaluationReport report{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationResult, (),
                      (evaluation_id, execution_id, evaluation_type, status, scores, overall_score,
                       confidence, quality_assessment, recommendations, metrics, report, metadata))
KORVEL_RECORD_EQUALITY(EvaluationResult)

// A finished result as registries, histories and the runtime share it; null means none.
using EvaluationResultPtr = std::shared_ptr<EvaluationResult>;

// One event of a streamed evaluation.
struct EvaluationChunk {
  std::string event_type{};
  std::string evaluation_id{};
  std::optional<EvaluationStatus> status{};
  std::optional<EvaluationScore> score{};
  std::optional<EvaluationRecommendation> recommendation{};
  std::optional<std::string> summary{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationChunk, (),
                      (event_type, evaluation_id, status, score, recommendation, summary, metadata))
KORVEL_RECORD_EQUALITY(EvaluationChunk)

}  // namespace korvel::runtime::evaluation::types
