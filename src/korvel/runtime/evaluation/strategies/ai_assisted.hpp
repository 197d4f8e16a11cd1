// Runs the evaluators that serve the context's type, then folds in an assisting model that the
// caller named in the context's metadata: "ai_assisted" is a map with an optional "model" (any
// value, "unknown" when absent) and "confidence" (a number or decimal text, 0.5 when absent).
// Every evaluator score is tagged with the model and its confidence averaged with the model's;
// one "ai_assisted_confidence" score is added. No model is called. Stateless.
//
//   AIAssistedStrategy strategy;
//   types::EvaluationContext context;
//   context.metadata = {{"ai_assisted", {{"model", "m-1"}, {"confidence", 0.8}}}};
//   EvaluatorList evaluators;  // the registered ones
//   auto scores = co_await strategy.execute(context, evaluators);
//   scores.back().metric_name;  // "ai_assisted_confidence", score 0.8
#pragma once

#include "korvel/runtime/evaluation/strategies/strategy.hpp"

namespace korvel::runtime::evaluation::strategies {

class AIAssistedStrategy : public EvaluationStrategy {
 public:
  // "ai_assisted".
  std::string name() const override;
  // Every evaluation type.
  std::vector<types::EvaluationType> supported_types() const override;
  // The evaluator scores in pass order, each with metadata "ai_model" set to the model and
  // `confidence = (confidence + c) / 2` for the model confidence c (unclamped), then the
  // "ai_assisted_confidence" score (score, normalized score and confidence c, weight 0.5), also
  // when no evaluator gave a score. The metadata is read after every evaluator ran: an
  // "ai_assisted" entry that is not a map is TypeError, a confidence `host::py_float` refuses
  // raises as it does, and then no score has been changed.
  async::Task<std::vector<types::EvaluationScore>> execute(
      const types::EvaluationContext& context, const EvaluatorList& evaluators) override;
};

}  // namespace korvel::runtime::evaluation::strategies
