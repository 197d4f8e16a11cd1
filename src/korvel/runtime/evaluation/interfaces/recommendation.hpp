// The shape of a recommendation generator: follow-ups for an assessed execution.
//
//   class NoAdvice : public RecommendationGeneratorInterface {
//    public:
//     async::Task<std::vector<types::EvaluationRecommendation>> generate(
//         const types::QualityAssessment&, double, const types::EvaluationContext&) override {
//       co_return std::vector<types::EvaluationRecommendation>{};
//     }
//   };
#pragma once

#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::interfaces {

class RecommendationGeneratorInterface {
 public:
  virtual ~RecommendationGeneratorInterface() = default;
  // The recommendations for the execution `context` describes, given its assessment and the
  // confidence in it. The references must stay alive until the task ends: await it at once.
  virtual async::Task<std::vector<types::EvaluationRecommendation>> generate(
      const types::QualityAssessment& quality_assessment, double confidence,
      const types::EvaluationContext& context) = 0;
};

}  // namespace korvel::runtime::evaluation::interfaces
