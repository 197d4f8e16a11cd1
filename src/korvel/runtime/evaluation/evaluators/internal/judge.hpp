// What the two model-as-judge evaluators share: reading passages and the question from a
// context, the shape of the prompt, and asking the model for one score.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/evaluation/interfaces/evaluator.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::evaluators::internal {

// The non-empty "content" texts of `knowledge.knowledge_results` (a non-text content in its plain
// text form), in order, joined by "\n---\n"; empty when there is no such passage.
std::string context_block(const types::KnowledgeContext& knowledge);

// The context's "question" metadata entry as text; when that is empty, the objective's
// description if there is an objective.
std::string question_of(const types::EvaluationContext& context);

// The judge prompt: `rubric`, then the question, the passages and, when `answer` is given, the
// answer, then the demand for a bare "score=X.XX" reply.
std::string judge_prompt(std::string_view rubric, std::string_view question,
                         std::string_view passages, std::optional<std::string_view> answer = {});

// The base of the model-as-judge evaluators: one provider, one metric, one model call per
// evaluation. `metric_name` is also the evaluator's name and the last part of its logger's name
// ("korvel.runtime.evaluation.evaluators.<metric_name>"); `label` is how its warnings and the
// score's reasoning call it.
class ModelJudge : public interfaces::EvaluatorInterface {
 public:
  std::string name() const final;
  // [RESPONSE, KNOWLEDGE_QUALITY].
  std::vector<types::EvaluationType> supported_types() const final;

 protected:
  // Keeps `provider` shared with the caller. A null provider is accepted: each evaluation that
  // reaches the model call then warns and answers no score.
  ModelJudge(std::shared_ptr<providers::LLMProvider> provider, std::string_view metric_name,
             std::string_view label);

  // Sends `prompt` to the provider (temperature 0.0, at most 1024 tokens) and answers one score
  // of the parsed reply (weight 1.0, confidence 0.7), or none after a warning when the call fails
  // (a null provider included, and a CancelledError of the call's own while nobody cancelled the
  // caller) or the reply holds no score. A cancel of the caller passes through.
  async::Task<std::vector<types::EvaluationScore>> ask(std::string prompt,
                                                       std::string execution_id) const;

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
  std::string_view metric_name_;
  std::string_view label_;
};

}  // namespace korvel::runtime::evaluation::evaluators::internal
