#include "korvel/runtime/evaluation/report/generator.hpp"

#include <fmt/format.h>

#include "korvel/host/enum.hpp"
#include "korvel/host/ids.hpp"

namespace korvel::runtime::evaluation::report {

async::Task<types::EvaluationReport> InMemoryReportGenerator::generate(
    const types::ScoreMap& scores, const types::QualityAssessment& quality_assessment,
    double confidence, const std::vector<types::EvaluationRecommendation>& recommendations,
    const types::EvaluationContext&) {
  std::string summary = fmt::format(
      "Overall score: {:.2f}; Quality: {}; Confidence: {:.2f}", quality_assessment.quality_score,
      host::to_string(quality_assessment.quality_category), confidence);
  if (!recommendations.empty()) {
    summary += fmt::format("; {} recommendation(s)", recommendations.size());
  }
  co_return types::EvaluationReport{.report_id = host::uuid4(),
                                    .summary = std::move(summary),
                                    .score_breakdown = scores,
                                    .quality_assessment = quality_assessment,
                                    .confidence = confidence,
                                    .recommendations = recommendations};
}

}  // namespace korvel::runtime::evaluation::report
