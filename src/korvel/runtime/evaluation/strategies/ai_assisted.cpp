#include "korvel/runtime/evaluation/strategies/ai_assisted.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::evaluation::strategies {

std::string AIAssistedStrategy::name() const { return "ai_assisted"; }

std::vector<types::EvaluationType> AIAssistedStrategy::supported_types() const {
  return every_evaluation_type();
}

async::Task<std::vector<types::EvaluationScore>> AIAssistedStrategy::execute(
    const types::EvaluationContext& context, const EvaluatorList& evaluators) {
  auto scores = co_await run_evaluator_pass(context, evaluators);
  const Value* assist = host::find_key(context.metadata, "ai_assisted");
  if (assist != nullptr && !assist->is_object()) {
    throw host::TypeError(
        fmt::format("ai_assisted must be a map, not {}", host::type_name(*assist)));
  }
  const Value* model_entry = assist == nullptr ? nullptr : host::find_key(*assist, "model");
  const Value model = model_entry == nullptr ? Value("unknown") : *model_entry;
  const Value* confidence_entry =
      assist == nullptr ? nullptr : host::find_key(*assist, "confidence");
  const double confidence = confidence_entry == nullptr ? 0.5 : host::py_float(*confidence_entry);
  for (auto& score : scores) {
    score.metadata["ai_model"] = model;
    score.confidence = (score.confidence + confidence) / 2;
  }
  scores.push_back({.score_id = host::uuid4(),
                    .metric_name = "ai_assisted_confidence",
                    .score = confidence,
                    .weight = 0.5,
                    .normalized_score = confidence,
                    .confidence = confidence,
                    .reasoning = "AI model: " + host::str_form(model),
                    .metadata = {{"model", model}}});
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::strategies
