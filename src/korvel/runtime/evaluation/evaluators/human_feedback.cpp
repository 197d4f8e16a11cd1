#include "korvel/runtime/evaluation/evaluators/human_feedback.hpp"

#include <algorithm>

#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

// The non-null value under `key` of the map `metadata`, or null.
const Value* present(const Value& metadata, std::string_view key) {
  const Value* value = host::find_key(metadata, key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

}  // namespace

std::string HumanFeedbackEvaluator::name() const { return "human_feedback"; }

std::vector<types::EvaluationType> HumanFeedbackEvaluator::supported_types() const {
  return {types::EvaluationType::HUMAN_FEEDBACK};
}

async::Task<std::vector<types::EvaluationScore>> HumanFeedbackEvaluator::evaluate(
    const types::EvaluationContext& context) {
  std::vector<types::EvaluationScore> scores;
  if (!internal::has_entries(context.metadata)) co_return scores;
  if (const Value* feedback = present(context.metadata, "human_feedback_score")) {
    scores.push_back(internal::criterion_score("human_feedback", host::py_float(*feedback), 1.0,
                                               0.95, "Direct human feedback provided"));
  }
  if (const Value* rating = present(context.metadata, "human_rating")) {
    const double r = host::py_float(*rating);
    types::EvaluationScore score = internal::criterion_score(
        "human_rating", r, 1.0, 0.95, "Human rating: " + host::repr_float(r) + "/5");
    score.normalized_score = std::min(r / 5.0, 1.0);
    scores.push_back(std::move(score));
  }
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::evaluators
