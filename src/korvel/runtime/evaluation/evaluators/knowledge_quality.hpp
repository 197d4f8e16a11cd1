// The heuristic evaluator of knowledge retrieval: whether any result came back, and the ratio of
// the numeric knowledge metric indicators.
//
//   KnowledgeQualityEvaluator knowledge;
//   types::EvaluationContext context;
//   context.knowledge_context = types::KnowledgeContext{.knowledge_queries = {"capital"}};
//   auto scores = co_await knowledge.evaluate(context);
//   // none without a knowledge context; "knowledge_retrieval_success" (1.0 or 0.0), then
//   // "knowledge_metrics" when knowledge_metrics has entries
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class KnowledgeQualityEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "knowledge_quality".
  std::string name() const override;
  // [KNOWLEDGE_QUALITY].
  std::vector<types::EvaluationType> supported_types() const override;
  // Zero to two scores from `context.knowledge_context`; never fails.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
