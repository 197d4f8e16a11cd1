#include "korvel/runtime/evaluation/evaluators/knowledge_quality.hpp"

#include <fmt/format.h>

#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::evaluators {

using internal::criterion_score;

std::string KnowledgeQualityEvaluator::name() const { return "knowledge_quality"; }

std::vector<types::EvaluationType> KnowledgeQualityEvaluator::supported_types() const {
  return {types::EvaluationType::KNOWLEDGE_QUALITY};
}

async::Task<std::vector<types::EvaluationScore>> KnowledgeQualityEvaluator::evaluate(
    const types::EvaluationContext& context) {
  std::vector<types::EvaluationScore> scores;
  if (!context.knowledge_context) co_return scores;
  const types::KnowledgeContext& knowledge = *context.knowledge_context;
  const std::size_t results = knowledge.knowledge_results.size();
  scores.push_back(criterion_score(
      "knowledge_retrieval_success", results > 0 ? 1.0 : 0.0, 1.0, 0.8,
      fmt::format("{} results for {} queries", results, knowledge.knowledge_queries.size())));
  if (internal::has_entries(knowledge.knowledge_metrics)) {
    scores.push_back(criterion_score(
        "knowledge_metrics", internal::indicator_ratio(knowledge.knowledge_metrics), 0.7, 0.7,
        fmt::format("Knowledge metrics: {} indicators", knowledge.knowledge_metrics.size())));
  }
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::evaluators
