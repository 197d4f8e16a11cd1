// The settings record of evaluation: on or off, the default strategy, the per-execution limit, a
// time-out in seconds, two thresholds and the enabled evaluator, strategy and metric names. A
// plain record for applications to build and pass around: nothing in the library reads it, and
// it validates nothing.
//
//   EvaluationConfig settings{.max_evaluations = 3};
//   settings.enabled_evaluators.size();  // 9
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::evaluation {

struct EvaluationConfig {
  bool enabled = true;
  std::string default_strategy = "rule_based";
  std::int64_t max_evaluations = 10;
  double timeout = 30.0;
  double score_threshold = 0.5;
  double confidence_threshold = 0.7;
  // The nine evaluation type texts, in the enumeration's order.
  std::vector<std::string> enabled_evaluators = {
      "goal",           "response",          "plan",           "workflow", "tool_result",
      "memory_quality", "knowledge_quality", "human_feedback", "automatic"};
  std::vector<std::string> enabled_strategies = {"rule_based", "metric_based", "ai_assisted",
                                                 "human_in_loop", "composite"};
  // The metric type texts but "custom", in the enumeration's order.
  std::vector<std::string> enabled_metrics = {
      "precision",       "recall",           "success_rate",    "latency",
      "cost_efficiency", "token_efficiency", "tool_efficiency", "retrieval_quality"};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(EvaluationConfig, (),
                      (enabled, default_strategy, max_evaluations, timeout, score_threshold,
                       confidence_threshold, enabled_evaluators, enabled_strategies,
                       enabled_metrics, metadata))
KORVEL_RECORD_EQUALITY(EvaluationConfig)

}  // namespace korvel::runtime::evaluation
