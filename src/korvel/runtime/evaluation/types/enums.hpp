// The closed vocabularies of evaluation: what an evaluation examines, where it stands, the quality
// band of a score, the kind of a metric, what a recommendation proposes and how urgent it is, and
// two policy choices.
//
// Each member's text value is its name in lower case (`TOOL_RESULT` is "tool_result"). Compare a
// member with outside text through its text (`to_string(m) == text`) or parse the text first;
// members of two enumerations never compare, even where their texts agree ("critical", "never").
//
//   host::to_string(EvaluationType::TOOL_RESULT);          // "tool_result"
//   host::parse<EvaluationStatus>("completed");            // EvaluationStatus::COMPLETED
//   host::parse<EvaluationType>("GOAL");                   // throws ValueError
//   host::parse_name<EvaluationType>("GOAL");              // EvaluationType::GOAL
//   host::members<RecommendationPriority>().size();        // 4
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/enum_name.hpp"

namespace korvel::runtime::evaluation::types {

using korvel::host::operators::operator<<;

// What an evaluation examines.
enum class EvaluationType {
  GOAL,
  RESPONSE,
  PLAN,
  WORKFLOW,
  TOOL_RESULT,
  MEMORY_QUALITY,
  KNOWLEDGE_QUALITY,
  HUMAN_FEEDBACK,
  AUTOMATIC
};
BOOST_DESCRIBE_ENUM(EvaluationType, GOAL, RESPONSE, PLAN, WORKFLOW, TOOL_RESULT, MEMORY_QUALITY,
                    KNOWLEDGE_QUALITY, HUMAN_FEEDBACK, AUTOMATIC)

// Where one evaluation stands.
enum class EvaluationStatus { PENDING, RUNNING, COMPLETED, FAILED, TIMEOUT, CANCELLED };
BOOST_DESCRIBE_ENUM(EvaluationStatus, PENDING, RUNNING, COMPLETED, FAILED, TIMEOUT, CANCELLED)

// The quality band of an overall score, best first.
enum class QualityCategory { EXCELLENT, GOOD, AVERAGE, POOR, CRITICAL };
BOOST_DESCRIBE_ENUM(QualityCategory, EXCELLENT, GOOD, AVERAGE, POOR, CRITICAL)

// The kind of a metric (not the observability area's metric kinds).
enum class MetricType {
  PRECISION,
  RECALL,
  SUCCESS_RATE,
  LATENCY,
  COST_EFFICIENCY,
  TOKEN_EFFICIENCY,
  TOOL_EFFICIENCY,
  RETRIEVAL_QUALITY,
  CUSTOM
};
BOOST_DESCRIBE_ENUM(MetricType, PRECISION, RECALL, SUCCESS_RATE, LATENCY, COST_EFFICIENCY,
                    TOKEN_EFFICIENCY, TOOL_EFFICIENCY, RETRIEVAL_QUALITY, CUSTOM)

// What a recommendation proposes.
enum class RecommendationType { RETRY, ESCALATE, HUMAN_REVIEW, IMPROVE, MAINTAIN };
BOOST_DESCRIBE_ENUM(RecommendationType, RETRY, ESCALATE, HUMAN_REVIEW, IMPROVE, MAINTAIN)

// How urgent a recommendation is, most urgent first.
enum class RecommendationPriority { CRITICAL, HIGH, MEDIUM, LOW };
BOOST_DESCRIBE_ENUM(RecommendationPriority, CRITICAL, HIGH, MEDIUM, LOW)

// How escalation is to happen.
enum class EscalationPolicy { AUTO, MANUAL, NEVER };
BOOST_DESCRIBE_ENUM(EscalationPolicy, AUTO, MANUAL, NEVER)

// When a human review is wanted.
enum class HumanReviewPolicy { ALWAYS, ON_FAILURE, ON_LOW_CONFIDENCE, NEVER };
BOOST_DESCRIBE_ENUM(HumanReviewPolicy, ALWAYS, ON_FAILURE, ON_LOW_CONFIDENCE, NEVER)

}  // namespace korvel::runtime::evaluation::types
