// The heuristic evaluator of human feedback, read from two keys of the context's own metadata:
// "human_feedback_score" (taken as it is) and "human_rating" (on a scale of five). A number, a
// bool or a text holding a number counts; null counts as absent.
//
//   HumanFeedbackEvaluator feedback;
//   types::EvaluationContext context;
//   context.metadata = {{"human_rating", "4"}};
//   auto scores = co_await feedback.evaluate(context);  // "human_rating": 4.0, normalized 0.8
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"

namespace korvel::runtime::evaluation::evaluators {

class HumanFeedbackEvaluator : public interfaces::EvaluatorInterface {
 public:
  // "human_feedback".
  std::string name() const override;
  // [HUMAN_FEEDBACK].
  std::vector<types::EvaluationType> supported_types() const override;
  // "human_feedback" then "human_rating", each when its key holds a non-null value. Raises
  // ValueError for a text that holds no number and TypeError for a list or map, returning no
  // scores at all then.
  async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::evaluators
