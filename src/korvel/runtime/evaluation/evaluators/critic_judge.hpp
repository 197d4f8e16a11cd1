// The faithfulness evaluator as the judge of retrieval-augmented answering's groundedness
// critic: each request becomes an evaluation context (the answer as the response, one knowledge
// result per chunk, the question in the metadata, the request's id as the execution id), and the
// judge answers the evaluator's first score.
//
//   std::shared_ptr<providers::LLMProvider> provider;  // the judge model
//   auto judge = std::make_shared<FaithfulnessCriticJudge>(provider);
//   rag::GroundednessCritic critic(judge);
//   std::vector<std::string> chunks{"Paris is the capital of France."};
//   std::optional<double> score = co_await critic.score("Capital of France?", "Paris.", chunks);
#pragma once

#include <memory>
#include <optional>

#include "korvel/providers/base.hpp"
#include "korvel/rag/critic.hpp"
#include "korvel/runtime/evaluation/evaluators/faithfulness.hpp"

namespace korvel::runtime::evaluation::evaluators {

class FaithfulnessCriticJudge : public rag::FaithfulnessJudge {
 public:
  // Judges with a `FaithfulnessEvaluator` over `provider` (null accepted: no score then).
  explicit FaithfulnessCriticJudge(std::shared_ptr<providers::LLMProvider> provider);

  // The evaluator's score for `request`, or none when it gives none (missing inputs, a failed
  // call, a reply without a number; the evaluator logs the last two under the request's id).
  async::Task<std::optional<double>> judge(rag::FaithfulnessRequest request) override;

 private:
  FaithfulnessEvaluator evaluator_;
};

}  // namespace korvel::runtime::evaluation::evaluators
