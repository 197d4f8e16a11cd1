// A model-as-judge evaluator of context relevance: asks a language model how relevant the
// retrieved passages are to the question (0.0 completely off-topic, 1.0 directly answers it) and
// answers that one score, or none.
//
// It reads the passages from the "content" entries of `knowledge_context.knowledge_results` and
// the question from the "question" metadata entry (else the objective's description); without a
// question or a non-empty passage it asks nothing. When the call fails or the reply holds no
// score it logs a warning on "korvel.runtime.evaluation.evaluators.context_relevance" and answers
// no score.
//
// The passages go into the prompt as they are: text in them that reads like an instruction
// reaches the judge model as part of its prompt. The reply is only ever read as a number.
//
//   std::shared_ptr<providers::LLMProvider> provider;  // the judge model
//   ContextRelevanceEvaluator judge(provider);
//   types::EvaluationContext context;
//   context.knowledge_context = types::KnowledgeContext{
//       .knowledge_results = {Value{{"content", "Paris is the capital of France."}}}};
//   context.metadata = {{"question", "Capital of France?"}};
//   auto scores = co_await judge.evaluate(context);  // {} or one "context_relevance" score
#pragma once

#include <memory>
#include <vector>

#include "korvel/providers/base.hpp"
#include "korvel/runtime/evaluation/evaluators/internal/judge.hpp"

namespace korvel::runtime::evaluation::evaluators {

// Its name and metric are "context_relevance"; it judges RESPONSE and KNOWLEDGE_QUALITY
// evaluations. A null provider is accepted: each evaluation that reaches the model call then warns
// and answers no score.
class ContextRelevanceEvaluator : public internal::ModelJudge {
 public:
  explicit ContextRelevanceEvaluator(std::shared_ptr<providers::LLMProvider> provider);

  // No score or one "context_relevance" score (weight 1.0, confidence 0.7) in 0.0..1.0. Ordinary
  // errors of the model call become a warning; cancellation passes through.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
