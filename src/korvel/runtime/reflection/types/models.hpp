// The records of one reflection: what was executed and in which circumstances, the analysis
// context built from it, each analyzer's output, the issues and proposals derived from it, the
// host's request, the result and its stream chunk, the run's measurements and the policy settings.
//
// Records are plain aggregates that check nothing: build them with designated initialisers and
// assign any field later. Every map, list and record default is fresh per instance. Sub-contexts
// of a `ReflectionContext` are shared, read-only from the context's side (null = absent), so the
// holders of one request's sub-contexts all see the same objects; finished results travel as
// `ReflectionResultPtr`, one object for the result registry and the history.
//
//   using namespace korvel::runtime::reflection::types;
//   ReflectionRequest request{
//       .execution_id = "run-7",
//       .execution_result = {.output = korvel::Value{{"answer", 42}}},
//       .reflection_type = ReflectionType::TOOL,
//   };
//   ReflectionContext context{.execution_id = request.execution_id,
//                             .tool_context = std::make_shared<ToolContext>()};
//   ReflectionPolicies policies;   // at most 10 reflections per execution, any type
//   auto result = std::make_shared<ReflectionResult>(ReflectionResult{.execution_id = "run-7"});
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/execution_records.hpp"
#include "korvel/runtime/reflection/types/enums.hpp"

namespace korvel::runtime::reflection::types {

using host::Value;
using korvel::host::operators::operator<<;

// What the execution reflected on produced, cost and touched; the same records evaluation
// reads. Reflection calls no model, so only `ResourceUsage.duration_ms` is set. A tool or memory
// result whose "success" is false or empty failed; one without "success" succeeded.
using execution::AgentContext;
using execution::ExecutionResult;
using execution::GoalContext;
using execution::KnowledgeContext;
using execution::MemoryContext;
using execution::ResourceUsage;
using execution::ToolContext;

// Measurements of one pipeline run. A failed run sets `duration_ms` alone.
struct ReflectionMetrics {
  double duration_ms = 0.0;        // monotonic milliseconds of the run
  std::int64_t analyzers_run = 0;  // analyzers handed in, whether run or not
  std::int64_t issues_found = 0;
  std::int64_t improvements_generated = 0;
  double confidence_before = 1.0;
  double confidence_after = 1.0;  // 1.0 plus the run's adjustment
  ResourceUsage resource_usage{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ReflectionMetrics, (),
                      (duration_ms, analyzers_run, issues_found, improvements_generated,
                       confidence_before, confidence_after, resource_usage, metadata))
KORVEL_RECORD_EQUALITY(ReflectionMetrics)

// One rule of the policy gate: an enabled rule admits its reflection type. `event` and
// `reflection_type` are the rule's substance and come first; `event` and `condition` are carried
// and never read.
struct TriggerRule {
  std::string event{};
  ReflectionType reflection_type{};
  std::string condition{};
  bool enabled = true;
  bool operator==(const TriggerRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(TriggerRule, (), (event, reflection_type, condition, enabled))

// The settings of the policy gate. The gate reads `max_reflections` (per execution id) and
// `trigger_rules` (empty: any type); the other fields are carried and enforced by nothing.
struct ReflectionPolicies {
  std::int64_t max_reflections = 10;
  std::int64_t budget_tokens = 10000;
  double budget_cost = 0.1;
  double timeout = 30.0;  // seconds
  std::vector<TriggerRule> trigger_rules{};
  double threshold = 0.5;
  bool selective = false;
  std::vector<std::string> focus_areas{};
  bool operator==(const ReflectionPolicies&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReflectionPolicies, (),
                      (max_reflections, budget_tokens, budget_cost, timeout, trigger_rules,
                       threshold, selective, focus_areas))

// The input of every strategy and analyzer for one reflection. Sub-contexts are shared with
// whoever handed them in (null = absent). Metadata keys with a use: "focus_areas" (a list of
// names) and "scoped_for" (the text of the type the context was scoped for).
struct ReflectionContext {
  std::string execution_id{};
  ExecutionResult execution_result{};
  ReflectionType reflection_type = ReflectionType::SELF;
  std::shared_ptr<const GoalContext> goal_context{};
  std::shared_ptr<const AgentContext> agent_context{};
  std::shared_ptr<const ToolContext> tool_context{};
  std::shared_ptr<const KnowledgeContext> knowledge_context{};
  std::shared_ptr<const MemoryContext> memory_context{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ReflectionContext, (),
                      (execution_id, execution_result, reflection_type, goal_context, agent_context,
                       tool_context, knowledge_context, memory_context, metadata))
KORVEL_RECORD_EQUALITY(ReflectionContext)

// The output of one run of one analyzer. `analyzer_name` and `reflection_type` are its substance
// and come first. `issues_found` counts problems, not findings; `score` 1.0 means none found.
struct AnalysisResult {
  std::string analyzer_name{};
  ReflectionType reflection_type{};
  std::vector<std::string> findings{};
  std::int64_t issues_found = 0;
  double score = 0.0;
  Value metadata = Value::object();  // strategies' annotations
};
BOOST_DESCRIBE_STRUCT(AnalysisResult, (),
                      (analyzer_name, reflection_type, findings, issues_found, score, metadata))
KORVEL_RECORD_EQUALITY(AnalysisResult)

// One problem found, derived from one finding.
struct ReflectionIssue {
  std::string issue_id{};
  IssueType issue_type = IssueType::QUALITY;
  IssueSeverity severity = IssueSeverity::MEDIUM;
  std::string category{};  // the reporting analyzer's name
  std::string description{};
  std::string evidence{};
  std::string recommendation{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ReflectionIssue, (),
                      (issue_id, issue_type, severity, category, description, evidence,
                       recommendation, metadata))
KORVEL_RECORD_EQUALITY(ReflectionIssue)

// One proposed improvement, made for one issue.
struct ImprovementProposal {
  std::string proposal_id{};
  std::string issue_id{};
  ImprovementType improvement_type = ImprovementType::QUALITY;
  ImprovementPriority priority = ImprovementPriority::MEDIUM;
  std::string description{};
  std::string rationale{};
  double estimated_impact = 0.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ImprovementProposal, (),
                      (proposal_id, issue_id, improvement_type, priority, description, rationale,
                       estimated_impact, metadata))
KORVEL_RECORD_EQUALITY(ImprovementProposal)

// What a host asks the reflection facade to do. A given `context` lends its sub-contexts and
// metadata; the request's own id, result and type always win. `strategy` absent or empty means
// "single_pass". `policies`, `timeout` and `metadata` are carried and read by nothing.
struct ReflectionRequest {
  std::string execution_id{};
  ExecutionResult execution_result{};
  ReflectionType reflection_type = ReflectionType::SELF;
  std::optional<ReflectionContext> context{};
  std::optional<std::string> strategy{};
  std::optional<ReflectionPolicies> policies{};
  double timeout = 30.0;  // seconds
  std::optional<Value> metadata{};
};
BOOST_DESCRIBE_STRUCT(ReflectionRequest, (),
                      (execution_id, execution_result, reflection_type, context, strategy, policies,
                       timeout, metadata))
KORVEL_RECORD_EQUALITY(ReflectionRequest)

// The outcome of one reflection: COMPLETED with issues (most severe first), one proposal per
// issue and the confidence change; FAILED with the summary "Pipeline failed: ..."; or CANCELLED
// by the policy gate with an empty `reflection_id`.
struct ReflectionResult {
  std::string reflection_id{};
  std::string execution_id{};
  ReflectionType reflection_type = ReflectionType::SELF;
  ReflectionStatus status = ReflectionStatus::PENDING;
  double confidence_adjustment = 0.0;
  std::vector<ReflectionIssue> issues{};
  std::vector<ImprovementProposal> improvements{};
  std::string summary{};
  ReflectionMetrics metrics{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ReflectionResult, (),
                      (reflection_id, execution_id, reflection_type, status, confidence_adjustment,
                       issues, improvements, summary, metrics, metadata))
KORVEL_RECORD_EQUALITY(ReflectionResult)

// A finished result as registries and histories hold it: one object for every holder.
using ReflectionResultPtr = std::shared_ptr<ReflectionResult>;

// One element of the stream of a reflection.
struct ReflectionChunk {
  std::string event_type{};
  std::string reflection_id{};
  std::optional<ReflectionStatus> status{};
  std::optional<ReflectionIssue> issue{};
  std::optional<ImprovementProposal> improvement{};
  std::optional<std::string> summary{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ReflectionChunk, (),
                      (event_type, reflection_id, status, issue, improvement, summary, metadata))
KORVEL_RECORD_EQUALITY(ReflectionChunk)

}  // namespace korvel::runtime::reflection::types
