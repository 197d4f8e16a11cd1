#include "korvel/runtime/evaluation/evaluators/internal/sections.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::evaluators::internal {

namespace {

// The indicator score of a section's metrics map, when it has entries.
void add_indicators(std::vector<types::EvaluationScore>& scores, const std::string& metric,
                    const std::string& label, const Value& metrics) {
  if (!has_entries(metrics)) return;
  scores.push_back(criterion_score(metric, indicator_ratio(metrics), 0.7, 0.7,
                                   fmt::format("{}{} indicators", label, metrics.size())));
}

}  // namespace

std::vector<types::EvaluationScore> activity_scores(const ActivityScoring& scoring,
                                                    const std::vector<Value>& issued,
                                                    const std::vector<Value>& results,
                                                    const Value& metrics) {
  std::vector<types::EvaluationScore> scores;
  scores.reserve(2);
  scores.push_back(
      criterion_score(scoring.success_metric, success_share(results, /*missing_succeeds=*/true),
                      1.0, scoring.success_confidence,
                      fmt::format("{}/{}{}", results.size(), issued.size(), scoring.issued_noun)));
  add_indicators(scores, scoring.metrics_metric, scoring.metrics_label, metrics);
  return scores;
}

std::vector<types::EvaluationScore> written_scores(const WrittenScoring& scoring,
                                                   const std::string& content, double quality,
                                                   const Value& metrics) {
  std::vector<types::EvaluationScore> scores;
  scores.reserve(3);
  const std::size_t length = host::unicode::length(content);
  scores.push_back(criterion_score(
      scoring.completeness_metric, std::min(static_cast<double>(length) / scoring.full_length, 1.0),
      scoring.completeness_weight, 0.6, fmt::format("{}{} chars", scoring.length_label, length)));
  const double used_quality = quality > 0.0 ? quality : 0.5;
  scores.push_back(criterion_score(scoring.quality_metric, used_quality, 1.0, 0.8,
                                   scoring.quality_label + host::repr_float(used_quality)));
  add_indicators(scores, scoring.metrics_metric, scoring.metrics_label, metrics);
  return scores;
}

}  // namespace korvel::runtime::evaluation::evaluators::internal
