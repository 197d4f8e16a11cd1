// Composes an evaluation report from an evaluation's scores, its quality assessment, a confidence
// and recommendations: a one-line summary, a fresh id, the inputs carried over. Stateless.
//
//   InMemoryReportGenerator reports;
//   types::QualityAssessment assessment{.quality_category = types::QualityCategory::GOOD,
//                                       .quality_score = 0.823};
//   types::EvaluationContext context;
//   auto report = co_await reports.generate({}, assessment, 0.871, {}, context);
//   report.summary;  // "Overall score: 0.82; Quality: good; Confidence: 0.87"
#pragma once

#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::report {

class InMemoryReportGenerator {
 public:
  // A report with a new UUID id, `scores` as its breakdown and the other inputs as given. The
  // summary shows the assessment's quality score and category and `confidence` (two decimals),
  // then the recommendation count when there are any. `context` is not read.
  async::Task<types::EvaluationReport> generate(
      const types::ScoreMap& scores, const types::QualityAssessment& quality_assessment,
      double confidence, const std::vector<types::EvaluationRecommendation>& recommendations,
      const types::EvaluationContext& context);
};

}  // namespace korvel::runtime::evaluation::report
