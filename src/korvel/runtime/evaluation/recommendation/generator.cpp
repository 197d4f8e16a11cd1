#include "korvel/runtime/evaluation/recommendation/generator.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "korvel/host/ids.hpp"

namespace korvel::runtime::evaluation::recommendation {

using types::EvaluationRecommendation;
using types::QualityCategory;
using types::RecommendationPriority;
using types::RecommendationType;

async::Task<std::vector<EvaluationRecommendation>> InMemoryRecommendationGenerator::generate(
    const types::QualityAssessment& quality_assessment, double confidence,
    const types::EvaluationContext&) {
  std::vector<EvaluationRecommendation> recommendations;
  const QualityCategory category = quality_assessment.quality_category;
  if (category == QualityCategory::POOR || category == QualityCategory::CRITICAL) {
    recommendations.push_back(
        {.recommendation_id = host::uuid4(),
         .recommendation_type = RecommendationType::RETRY,
         .priority = RecommendationPriority::HIGH,
         .description = "Quality is below threshold \u2014 consider retrying",
         .rationale = fmt::format("Quality score {:.2f}", quality_assessment.quality_score),
         .estimated_impact = 0.3});
  }
  if (confidence < 0.5) {
    recommendations.push_back({.recommendation_id = host::uuid4(),
                               .recommendation_type = RecommendationType::HUMAN_REVIEW,
                               .priority = RecommendationPriority::MEDIUM,
                               .description = "Low confidence \u2014 consider human review",
                               .rationale = fmt::format("Confidence {:.2f}", confidence),
                               .estimated_impact = 0.2});
  }
  const auto& weaknesses = quality_assessment.weaknesses;
  if (!weaknesses.empty()) {
    const auto named = weaknesses.begin() + std::min<std::ptrdiff_t>(3, std::ssize(weaknesses));
    recommendations.push_back(
        {.recommendation_id = host::uuid4(),
         .recommendation_type = RecommendationType::IMPROVE,
         .priority = RecommendationPriority::MEDIUM,
         .description =
             fmt::format("Address weaknesses: {}", fmt::join(weaknesses.begin(), named, ", ")),
         .rationale = "Weaknesses identified in quality assessment",
         .estimated_impact = 0.25});
  }
  if (recommendations.empty()) {
    recommendations.push_back(
        {.recommendation_id = host::uuid4(),
         .recommendation_type = RecommendationType::MAINTAIN,
         .priority = RecommendationPriority::LOW,
         .description = "Quality meets expectations \u2014 maintain current approach",
         .rationale = "No issues detected",
         .estimated_impact = 0.0});
  }
  co_return recommendations;
}

}  // namespace korvel::runtime::evaluation::recommendation
