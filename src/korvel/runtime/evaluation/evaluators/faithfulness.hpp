// A model-as-judge evaluator of faithfulness: asks a language model how well an answer is
// supported by its retrieved passages (0.0 fully hallucinated, 1.0 fully grounded) and answers
// that one score, or none.
//
// It reads the answer from `response_context.response_content`, the passages from the "content"
// entries of `knowledge_context.knowledge_results`, and the question from the "question" metadata
// entry (else the objective's description). Without an answer or a non-empty passage it asks
// nothing. When the call fails or the reply holds no score it logs a warning on
// "korvel.runtime.evaluation.evaluators.faithfulness" and answers no score, never a made-up one.
//
// The passages and the answer go into the prompt as they are: text in them that reads like an
// instruction reaches the judge model as part of its prompt, as with any model asked about
// outside text. The reply is only ever read as a number.
//
//   std::shared_ptr<providers::LLMProvider> provider;  // the judge model
//   FaithfulnessEvaluator judge(provider);
//   types::EvaluationContext context;
//   context.response_context = types::ResponseContext{.response_content = "Paris."};
//   context.knowledge_context = types::KnowledgeContext{
//       .knowledge_results = {Value{{"content", "Paris is the capital of France."}}}};
//   auto scores = co_await judge.evaluate(context);  // {} or one "faithfulness" score
#pragma once

#include <memory>
#include <vector>

#include "korvel/providers/base.hpp"
#include "korvel/runtime/evaluation/evaluators/internal/judge.hpp"

namespace korvel::runtime::evaluation::evaluators {

// Its name and metric are "faithfulness"; it judges RESPONSE and KNOWLEDGE_QUALITY evaluations. A
// null provider is accepted: each evaluation that reaches the model call then warns and answers
// no score.
class FaithfulnessEvaluator : public internal::ModelJudge {
 public:
  explicit FaithfulnessEvaluator(std::shared_ptr<providers::LLMProvider> provider);

  // No score or one "faithfulness" score (weight 1.0, confidence 0.7) in 0.0..1.0. Ordinary errors
  // of the model call become a warning; cancellation passes through.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
