// What the two model-as-judge evaluators share: reading passages and the question from a
// context, and asking the model for one score.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::evaluators::internal {

// The texts that tell one judge apart from the other.
struct JudgeTexts {
  std::string_view logger;
  std::string_view metric_name;
  std::string_view reasoning_prefix;
  // printf-style, the execution id for %s.
  std::string_view failure_warning;
  // printf-style, the execution id for %s and the reply excerpt for %r.
  std::string_view no_score_warning;
};

// The non-empty "content" texts of `knowledge.knowledge_results` (a non-text content in its plain
// text form), in order, joined by "\n---\n"; empty when there is no such passage.
std::string context_block(const types::KnowledgeContext& knowledge);

// The context's "question" metadata entry as text; when that is empty, the objective's
// description if there is an objective.
std::string question_of(const types::EvaluationContext& context);

// Sends `prompt` to `provider` (temperature 0.0, at most 1024 tokens) and answers one score of
// the parsed reply, or none after a warning when the call fails (a null provider included) or
// the reply holds no score. Cancellation passes through.
async::Task<std::vector<types::EvaluationScore>> ask_judge(
    std::shared_ptr<providers::LLMProvider> provider, std::string prompt, std::string execution_id,
    const JudgeTexts& texts);

}  // namespace korvel::runtime::evaluation::evaluators::internal
