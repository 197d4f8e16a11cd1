#include "korvel/runtime/reflection/confidence/calculator.hpp"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"

namespace korvel::runtime::reflection::confidence {
namespace {

using types::AnalysisResult;
using types::IssueSeverity;
using types::ReflectionIssue;

double adjustment(InMemoryConfidenceCalculator& calculator, const std::vector<double>& scores,
                  const std::vector<IssueSeverity>& severities,
                  const types::ReflectionContext& context = {}) {
  std::vector<AnalysisResult> results;
  for (double score : scores) results.push_back({.analyzer_name = "tool", .score = score});
  std::vector<ReflectionIssue> issues;
  for (IssueSeverity severity : severities) issues.push_back({.severity = severity});
  return async::run(calculator.calculate(results, issues, context));
}

TEST(ReflectionConfidence, AdjustsByMeanScoreAndCappedSeverityPenalty) {
  constexpr auto C = IssueSeverity::CRITICAL;
  // A number outside the enumeration, as only a cast can give, weighs as LOW does.
  const auto unknown = static_cast<IssueSeverity>(7);
  const struct {
    std::vector<double> scores;
    std::vector<IssueSeverity> severities;
    double expected;
  } cases[] = {
      {{}, {}, 0.0},
      {{1.0}, {}, 0.25},
      {{0.5}, {}, 0.0},
      {{0.52}, {}, 0.01},
      {{}, {C}, -0.45},
      {{0.8, 0.6}, {IssueSeverity::HIGH, IssueSeverity::LOW}, -0.1},
      {{1.0}, {IssueSeverity::INFO}, 0.225},
      {{1.0}, {IssueSeverity::MEDIUM}, 0.15},
      {{0.0}, {C, C, C}, -0.65},
      {{}, {C, C, C}, -0.65},
      {{}, {C, C}, -0.65},
      {{1.0}, {unknown}, 0.2},
      {{1.0}, {IssueSeverity::LOW}, 0.2},
      {{3.0}, {}, 1.0},
      {{-3.0}, {}, -1.0},
      {{0.2, 0.4, 0.6}, {}, -0.05},
  };
  InMemoryConfidenceCalculator calculator;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.scores) + " " +
                 testing::PrintToString(c.severities.size()));
    EXPECT_NEAR(adjustment(calculator, c.scores, c.severities), c.expected, 1e-12);
  }
  // The figures the summary shows exactly.
  EXPECT_EQ(adjustment(calculator, {}, {}), 0.0);
  EXPECT_EQ(adjustment(calculator, {}, {C}), -0.45);
  EXPECT_EQ(adjustment(calculator, {1.0}, {IssueSeverity::INFO}), 0.225);
  EXPECT_EQ(adjustment(calculator, {3.0}, {}), 1.0);
  // The context is not read.
  EXPECT_EQ(adjustment(calculator, {0.7}, {C}, {.execution_id = "other", .metadata = {{"k", 1}}}),
            adjustment(calculator, {0.7}, {C}));
}

TEST(ReflectionConfidence, ADerivedTableDecidesTheWeights) {
  class OnlyCriticalCounts : public InMemoryConfidenceCalculator {
   protected:
    std::span<const SeverityWeight> severity_weights() const override {
      static constexpr std::array<SeverityWeight, 2> weights{
          {{IssueSeverity::CRITICAL, 1.0}, {IssueSeverity::INFO, 0.0}}};
      return weights;
    }
  };
  OnlyCriticalCounts calculator;
  EXPECT_EQ(adjustment(calculator, {1.0}, {IssueSeverity::INFO}), 0.25);
  // 1.0 is capped at 0.8; a severity the table lacks weighs 0.1.
  EXPECT_DOUBLE_EQ(adjustment(calculator, {1.0}, {IssueSeverity::CRITICAL}), -0.15);
  EXPECT_DOUBLE_EQ(adjustment(calculator, {1.0}, {IssueSeverity::HIGH}), 0.2);
}

}  // namespace
}  // namespace korvel::runtime::reflection::confidence
