// Turns an evaluation's quality assessment and confidence into what to do next: retry (poor or
// critical quality), human review (confidence under 0.5), address the first three weaknesses, or,
// when none of those holds, maintain the current approach. Fixed rules, no model; stateless.
//
//   InMemoryRecommendationGenerator advisor;
//   types::QualityAssessment assessment{.quality_category = types::QualityCategory::GOOD};
//   types::EvaluationContext context;
//   auto next = co_await advisor.generate(assessment, 0.4, context);  // HUMAN_REVIEW, ...
#pragma once

#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/interfaces/recommendation.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::recommendation {

class InMemoryRecommendationGenerator : public interfaces::RecommendationGeneratorInterface {
 public:
  // The recommendations of the rules that hold, in rule order, each with a new UUID id; a single
  // MAINTAIN when none holds. Reads the assessment's category, quality score and weaknesses;
  // `context` is not read.
  async::Task<std::vector<types::EvaluationRecommendation>> generate(
      const types::QualityAssessment& quality_assessment, double confidence,
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::recommendation
