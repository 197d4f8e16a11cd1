// Turns a quality assessment into a confidence in 0.0..1.0: a base by quality category, moved by
// the quality score. Stateless; nothing in the library calls it on its own.
//
//   InMemoryConfidenceAssessor assessor;
//   types::EvaluationContext context;
//   co_await assessor.assess({.quality_category = types::QualityCategory::GOOD, .quality_score =
//   0.8},
//                            context);  // about 0.89
#pragma once

#include <array>
#include <utility>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::confidence {

class InMemoryConfidenceAssessor {
 public:
  // The base confidence of each quality category.
  static constexpr std::array<std::pair<types::QualityCategory, double>, 5> CATEGORY_CONFIDENCE = {{
      {types::QualityCategory::EXCELLENT, 0.95},
      {types::QualityCategory::GOOD, 0.8},
      {types::QualityCategory::AVERAGE, 0.6},
      {types::QualityCategory::POOR, 0.4},
      {types::QualityCategory::CRITICAL, 0.2},
  }};

  // base(category) + 0.3 * quality_score - 0.15, clamped to 0.0..1.0. `context` is not read.
  // Never raises.
  async::Task<double> assess(const types::QualityAssessment& quality_assessment,
                             const types::EvaluationContext& context);
};

}  // namespace korvel::runtime::evaluation::confidence
