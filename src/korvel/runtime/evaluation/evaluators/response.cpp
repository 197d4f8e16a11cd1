#include "korvel/runtime/evaluation/evaluators/response.hpp"

#include "korvel/runtime/evaluation/evaluators/internal/sections.hpp"

namespace korvel::runtime::evaluation::evaluators {

std::string ResponseEvaluator::name() const { return "response"; }

std::vector<types::EvaluationType> ResponseEvaluator::supported_types() const {
  return {types::EvaluationType::RESPONSE};
}

async::Task<std::vector<types::EvaluationScore>> ResponseEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.response_context) co_return std::vector<types::EvaluationScore>{};
  static const internal::WrittenScoring scoring{.completeness_metric = "response_completeness",
                                                .full_length = 1000.0,
                                                .completeness_weight = 0.5,
                                                .length_label = "Response length: ",
                                                .quality_metric = "response_quality",
                                                .quality_label = "Reported response quality: ",
                                                .metrics_metric = "response_metrics",
                                                .metrics_label = "Response metrics: "};
  const types::ResponseContext& response = *context.response_context;
  co_return internal::written_scores(scoring, response.response_content, response.response_quality,
                                     response.response_metrics);
}

}  // namespace korvel::runtime::evaluation::evaluators
