#include "korvel/runtime/reflection/confidence/calculator.hpp"

#include <algorithm>

namespace korvel::runtime::reflection::confidence {

std::span<const SeverityWeight> InMemoryConfidenceCalculator::severity_weights() const {
  return SEVERITY_WEIGHTS;
}

async::Task<double> InMemoryConfidenceCalculator::calculate(
    const std::vector<types::AnalysisResult>& analysis_results,
    const std::vector<types::ReflectionIssue>& issues,
    const types::ReflectionContext& /*context*/) {
  if (analysis_results.empty() && issues.empty()) co_return 0.0;

  // Without results the mean stays 0.0: issues with no score behind them count as the worst.
  double average = 0.0;
  if (!analysis_results.empty()) {
    double total = 0.0;
    for (const types::AnalysisResult& result : analysis_results) total += result.score;
    average = total / static_cast<double>(analysis_results.size());
  }

  const std::span<const SeverityWeight> weights = severity_weights();
  double penalty = 0.0;
  for (const types::ReflectionIssue& issue : issues) {
    double weight = 0.1;
    for (const auto& [severity, value] : weights) {
      if (severity == issue.severity) {
        weight = value;
        break;
      }
    }
    penalty += weight;
  }
  penalty = std::min(penalty, 0.8);

  const double adjustment = (average - 0.5) * 0.5 - penalty * 0.5;
  co_return std::max(-1.0, std::min(1.0, adjustment));
}

}  // namespace korvel::runtime::reflection::confidence
