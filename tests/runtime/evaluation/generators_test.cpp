#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/runtime/evaluation/confidence/assessor.hpp"
#include "korvel/runtime/evaluation/recommendation/generator.hpp"
#include "korvel/runtime/evaluation/report/generator.hpp"

namespace korvel::runtime::evaluation {
namespace {

using types::EvaluationContext;
using types::EvaluationRecommendation;
using types::QualityAssessment;
using types::QualityCategory;
using types::RecommendationPriority;
using types::RecommendationType;

bool is_uuid4(const std::string& text) {
  static const host::Regex uuid(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return uuid.fullmatch(text).has_value();
}

TEST(EvaluationConfidenceAssessor, BaseByCategoryMovedByScoreAndClamped) {
  struct Case {
    QualityCategory category;
    double quality_score;
    double expected;
  };
  const std::vector<Case> cases = {
      {QualityCategory::GOOD, 0.8, 0.89},      {QualityCategory::AVERAGE, 0.5, 0.6},
      {QualityCategory::POOR, 0.3, 0.34},      {QualityCategory::EXCELLENT, 0.7, 1.0},
      {QualityCategory::EXCELLENT, 0.6, 0.98}, {QualityCategory::CRITICAL, 0.0, 0.05},
      {QualityCategory::CRITICAL, -1.0, 0.0},  {QualityCategory::GOOD, 2.0, 1.0},
  };
  confidence::InMemoryConfidenceAssessor assessor;
  EvaluationContext plan_context;
  plan_context.evaluation_type = types::EvaluationType::PLAN;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << host::to_string(c.category) << " " << c.quality_score);
    const QualityAssessment assessment{.quality_category = c.category,
                                       .quality_score = c.quality_score};
    const double value = async::run(assessor.assess(assessment, EvaluationContext{}));
    EXPECT_NEAR(value, c.expected, 1e-9);
    EXPECT_GE(value, 0.0);
    EXPECT_LE(value, 1.0);
    // The context plays no part.
    EXPECT_EQ(async::run(assessor.assess(assessment, plan_context)), value);
  }
}

TEST(EvaluationReportGenerator, SummaryAndCarriedInputs) {
  const EvaluationRecommendation retry{.recommendation_id = "r1",
                                       .recommendation_type = RecommendationType::RETRY};
  const EvaluationRecommendation review{.recommendation_id = "r2",
                                        .recommendation_type = RecommendationType::HUMAN_REVIEW};
  struct Case {
    double quality_score;
    QualityCategory category;
    double confidence;
    std::vector<EvaluationRecommendation> recommendations;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {0.823,
       QualityCategory::GOOD,
       0.871,
       {retry, review},
       "Overall score: 0.82; Quality: good; Confidence: 0.87; 2 recommendation(s)"},
      {0.823,
       QualityCategory::GOOD,
       0.871,
       {},
       "Overall score: 0.82; Quality: good; Confidence: 0.87"},
      {1.0,
       QualityCategory::EXCELLENT,
       -0.25,
       {retry},
       "Overall score: 1.00; Quality: excellent; Confidence: -0.25; 1 recommendation(s)"},
      // Exact ties go to the even digit.
      {1.2,
       QualityCategory::POOR,
       0.125,
       {},
       "Overall score: 1.20; Quality: poor; Confidence: 0.12"},
      {0.375,
       QualityCategory::CRITICAL,
       0.5,
       {},
       "Overall score: 0.38; Quality: critical; Confidence: 0.50"},
  };
  report::InMemoryReportGenerator reports;
  types::ScoreMap scores;
  scores.insert_or_assign("b", 0.4);
  scores.insert_or_assign("a", 0.9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    const QualityAssessment assessment{.assessment_id = "q",
                                       .quality_category = c.category,
                                       .quality_score = c.quality_score,
                                       .weaknesses = {"slow"}};
    const auto report = async::run(
        reports.generate(scores, assessment, c.confidence, c.recommendations, EvaluationContext{}));
    EXPECT_EQ(report.summary, c.summary);
    EXPECT_TRUE(is_uuid4(report.report_id));
    EXPECT_EQ(report.score_breakdown, scores);
    EXPECT_EQ(report.quality_assessment, assessment);
    EXPECT_EQ(report.confidence, c.confidence);
    EXPECT_EQ(report.recommendations, c.recommendations);
    EXPECT_EQ(report.metadata, Value::object());
  }
  // The summary does not come from the scores; every report has its own id.
  const QualityAssessment assessment{.quality_category = QualityCategory::AVERAGE,
                                     .quality_score = 0.5};
  const auto first = async::run(reports.generate({}, assessment, 0.6, {}, EvaluationContext{}));
  const auto second = async::run(reports.generate({}, assessment, 0.6, {}, EvaluationContext{}));
  EXPECT_EQ(first.summary, "Overall score: 0.50; Quality: average; Confidence: 0.60");
  EXPECT_EQ(first.summary, second.summary);
  EXPECT_NE(first.report_id, second.report_id);
}

TEST(EvaluationRecommendationGenerator, RulesInOrder) {
  // What a recommendation says, without its random id.
  struct Said {
    RecommendationType type;
    RecommendationPriority priority;
    std::string description;
    std::string rationale;
    double impact;
  };
  const Said maintain{RecommendationType::MAINTAIN, RecommendationPriority::LOW,
                      "Quality meets expectations \u2014 maintain current approach",
                      "No issues detected", 0.0};
  const Said review_040{RecommendationType::HUMAN_REVIEW, RecommendationPriority::MEDIUM,
                        "Low confidence \u2014 consider human review", "Confidence 0.40", 0.2};
  struct Case {
    std::string name;
    QualityCategory category;
    double quality_score;
    double confidence;
    std::vector<std::string> weaknesses;
    std::vector<Said> expected;
  };
  const std::vector<Case> cases = {
      {"average", QualityCategory::AVERAGE, 0.1, 0.5, {}, {maintain}},
      {"good", QualityCategory::GOOD, 0.8, 0.9, {}, {maintain}},
      {"excellent", QualityCategory::EXCELLENT, 0.95, 0.5, {}, {maintain}},
      {"confidence 0.49",
       QualityCategory::GOOD,
       0.8,
       0.49,
       {},
       {{RecommendationType::HUMAN_REVIEW, RecommendationPriority::MEDIUM,
         "Low confidence \u2014 consider human review", "Confidence 0.49", 0.2}}},
      {"poor, low confidence, five weaknesses",
       QualityCategory::POOR,
       0.25,
       0.4,
       {"w1", "w2", "w3", "w4", "w5"},
       {{RecommendationType::RETRY, RecommendationPriority::HIGH,
         "Quality is below threshold \u2014 consider retrying", "Quality score 0.25", 0.3},
        review_040,
        {RecommendationType::IMPROVE, RecommendationPriority::MEDIUM,
         "Address weaknesses: w1, w2, w3", "Weaknesses identified in quality assessment", 0.25}}},
      {"critical with a high score",
       QualityCategory::CRITICAL,
       0.95,
       0.9,
       {},
       {{RecommendationType::RETRY, RecommendationPriority::HIGH,
         "Quality is below threshold \u2014 consider retrying", "Quality score 0.95", 0.3}}},
      {"excellent with one weakness",
       QualityCategory::EXCELLENT,
       0.95,
       0.5,
       {"terse"},
       {{RecommendationType::IMPROVE, RecommendationPriority::MEDIUM, "Address weaknesses: terse",
         "Weaknesses identified in quality assessment", 0.25}}},
  };
  recommendation::InMemoryRecommendationGenerator advisor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QualityAssessment assessment{.quality_category = c.category,
                                       .quality_score = c.quality_score,
                                       .weaknesses = c.weaknesses};
    const auto first = async::run(advisor.generate(assessment, c.confidence, EvaluationContext{}));
    const auto again = async::run(advisor.generate(assessment, c.confidence, EvaluationContext{}));
    ASSERT_EQ(first.size(), c.expected.size());
    ASSERT_EQ(again.size(), c.expected.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& got = first[i];
      EXPECT_EQ(got.recommendation_type, c.expected[i].type);
      EXPECT_EQ(got.priority, c.expected[i].priority);
      EXPECT_EQ(got.description, c.expected[i].description);
      EXPECT_EQ(got.rationale, c.expected[i].rationale);
      EXPECT_EQ(got.estimated_impact, c.expected[i].impact);
      EXPECT_EQ(got.metadata, Value::object());
      EXPECT_TRUE(is_uuid4(got.recommendation_id));
      EXPECT_NE(got.recommendation_id, again[i].recommendation_id);
      auto same = again[i];
      same.recommendation_id = got.recommendation_id;
      EXPECT_EQ(same, got);
    }
  }
}

}  // namespace
}  // namespace korvel::runtime::evaluation
