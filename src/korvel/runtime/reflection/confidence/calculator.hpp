// The default confidence calculator: the analyzers' mean score and the issues' severities
// condensed into one confidence adjustment in -1.0..1.0.
//
//   namespace rt = korvel::runtime::reflection::types;
//   korvel::runtime::reflection::confidence::InMemoryConfidenceCalculator calculator;
//   std::vector<rt::AnalysisResult> results{{.analyzer_name = "tool", .score = 1.0}};
//   std::vector<rt::ReflectionIssue> issues{{.severity = rt::IssueSeverity::INFO}};
//   rt::ReflectionContext context;
//   double adjustment = co_await calculator.calculate(results, issues, context);  // 0.225
#pragma once

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/confidence_calculator.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::confidence {

// The penalty one issue of a severity adds.
using SeverityWeight = std::pair<types::IssueSeverity, double>;

// Stateless; `calculate` never suspends and reads the weights through `severity_weights()` on
// every call, so a derived calculator may weigh severities its own way.
class InMemoryConfidenceCalculator : public interfaces::ConfidenceCalculatorInterface {
 public:
  static constexpr std::array<SeverityWeight, 5> SEVERITY_WEIGHTS{{
      {types::IssueSeverity::CRITICAL, 0.4},
      {types::IssueSeverity::HIGH, 0.3},
      {types::IssueSeverity::MEDIUM, 0.2},
      {types::IssueSeverity::LOW, 0.1},
      {types::IssueSeverity::INFO, 0.05},
  }};

  // 0.0 when both lists are empty. Otherwise (mean score - 0.5) × 0.5 - penalty × 0.5, bounded
  // to -1.0..1.0, where the mean is 0.0 without results and the penalty is the sum of the
  // issues' weights (0.1 for a severity the table lacks), capped at 0.8. Reads only the scores
  // and the severities; the context is not read.
  async::Task<double> calculate(const std::vector<types::AnalysisResult>& analysis_results,
                                const std::vector<types::ReflectionIssue>& issues,
                                const types::ReflectionContext& context) override;

 protected:
  // The weights `calculate` applies: SEVERITY_WEIGHTS.
  virtual std::span<const SeverityWeight> severity_weights() const;
};

}  // namespace korvel::runtime::reflection::confidence
