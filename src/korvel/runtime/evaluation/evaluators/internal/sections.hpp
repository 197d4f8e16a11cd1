// The two score patterns that several heuristic evaluators share: an activity section (issued
// operations, their results and indicators, as tool and memory sections hold them) and a written
// section (a text, its reported quality and indicators, as response and plan sections hold them).
#pragma once

#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::evaluators::internal {

// Names and fixed numbers of one activity evaluator.
struct ActivityScoring {
  std::string success_metric;       // "tool_success_rate"
  double success_confidence = 0.0;  // of the success score
  std::string issued_noun;          // " tool calls succeeded"
  std::string metrics_metric;       // "tool_metrics"
  std::string metrics_label;        // "Tool metrics: "
};

// The success share of `results` (a result without "success" succeeds), with the reasoning
// "<results>/<issued> ... succeeded"; then the indicator ratio of `metrics` when it has entries.
std::vector<types::EvaluationScore> activity_scores(const ActivityScoring& scoring,
                                                    const std::vector<Value>& issued,
                                                    const std::vector<Value>& results,
                                                    const Value& metrics);

// Names and fixed numbers of one written-section evaluator.
struct WrittenScoring {
  std::string completeness_metric;  // "response_completeness"
  double full_length = 0.0;         // characters that make a complete text
  double completeness_weight = 0.0;
  std::string length_label;    // "Response length: "
  std::string quality_metric;  // "response_quality"
  std::string quality_label;   // "Reported response quality: "
  std::string metrics_metric;  // "response_metrics"
  std::string metrics_label;   // "Response metrics: "
};

// The text's length in code points against `full_length` (capped at 1.0), the reported quality
// (0.5 unless above 0, uncapped), then the indicator ratio of `metrics` when it has entries.
std::vector<types::EvaluationScore> written_scores(const WrittenScoring& scoring,
                                                   const std::string& content, double quality,
                                                   const Value& metrics);

}  // namespace korvel::runtime::evaluation::evaluators::internal
