#include "korvel/runtime/evaluation/confidence/assessor.hpp"

#include <algorithm>

namespace korvel::runtime::evaluation::confidence {

namespace {

double base_confidence(types::QualityCategory category) {
  for (const auto& [listed, base] : InMemoryConfidenceAssessor::CATEGORY_CONFIDENCE) {
    if (listed == category) return base;
  }
  return 0.5;  // a category added to the enumeration later, until the table learns it
}

}  // namespace

async::Task<double> InMemoryConfidenceAssessor::assess(
    const types::QualityAssessment& quality_assessment, const types::EvaluationContext&) {
  const double raw = base_confidence(quality_assessment.quality_category) +
                     quality_assessment.quality_score * 0.3 - 0.15;
  co_return std::max(0.0, std::min(1.0, raw));
}

}  // namespace korvel::runtime::evaluation::confidence
