#include "korvel/runtime/evaluation/evaluators/internal/judge.hpp"

#include <fmt/format.h>

#include <optional>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/evaluation/evaluators/llm_judge.hpp"

namespace korvel::runtime::evaluation::evaluators::internal {
namespace {

// The model call's own settings: a deterministic verdict, and a bound on the reply.
const Value& judge_options() {
  static const Value options{{"temperature", 0.0}, {"max_tokens", 1024}};
  return options;
}

void warn(std::string_view logger, std::string_view tmpl, std::vector<Value> args) {
  logging::get_named_logger(logger)->warning(host::percent_format(tmpl, args));
}

std::string text_of(const Value& value) {
  return value.is_string() ? value.get<std::string>() : host::str_form(value);
}

}  // namespace

std::string context_block(const types::KnowledgeContext& knowledge) {
  std::string block;
  for (const Value& result : knowledge.knowledge_results) {
    const Value* content = host::find_key(result, "content");
    if (content == nullptr) continue;
    // Text is joined in place; only other values are rendered first.
    const std::string rendered = content->is_string() ? std::string() : host::str_form(*content);
    const std::string& text =
        content->is_string() ? content->get_ref<const std::string&>() : rendered;
    if (text.empty()) continue;
    if (!block.empty()) block += "\n---\n";
    block += text;
  }
  return block;
}

std::string question_of(const types::EvaluationContext& context) {
  const Value* question = host::find_key(context.metadata, "question");
  std::string text = question == nullptr ? std::string() : text_of(*question);
  if (text.empty() && context.objective) text = context.objective->description;
  return text;
}

std::string judge_prompt(std::string_view rubric, std::string_view question,
                         std::string_view passages, std::optional<std::string_view> answer) {
  std::string prompt(rubric);
  prompt.append("\n\nQuestion: ").append(question);
  prompt.append("\n\nContext:\n").append(passages).append("\n\n");
  if (answer) prompt.append("Answer: ").append(*answer).append("\n\n");
  prompt.append("Respond with ONLY a score in the format: score=X.XX");
  return prompt;
}

ModelJudge::ModelJudge(std::shared_ptr<providers::LLMProvider> provider,
                       std::string_view metric_name, std::string_view label)
    : provider_(std::move(provider)), metric_name_(metric_name), label_(label) {}

std::string ModelJudge::name() const { return std::string(metric_name_); }

std::vector<types::EvaluationType> ModelJudge::supported_types() const {
  return {types::EvaluationType::RESPONSE, types::EvaluationType::KNOWLEDGE_QUALITY};
}

async::Task<std::vector<types::EvaluationScore>> ModelJudge::ask(std::string prompt,
                                                                 std::string execution_id) const {
  const std::string logger = fmt::format("korvel.runtime.evaluation.evaluators.{}", metric_name_);
  std::vector<types::EvaluationScore> scores;
  std::optional<std::string> reply;
  async::CancelMark mark;
  try {
    if (!provider_) throw TypeError("provider must not be null");
    reply = co_await provider_->complete(std::move(prompt), judge_options());
  } catch (const std::exception&) {
    // The error's own text may quote the prompt, and so the caller's passages: not logged.
  } catch (const async::CancelledError&) {
    // The call's own CancelledError fails the judgement too; the caller's cancel passes on.
    if (mark.caller_cancelled()) throw;
  }
  if (!reply) {
    warn(logger, fmt::format("{} judge failed for execution %s; emitting no score", label_),
         {execution_id});
    co_return scores;
  }
  const std::string excerpt = host::unicode::slice(host::unicode::strip(*reply), 0, 200);
  const std::optional<double> score = parse_judge_score_or_none(*reply);
  if (!score) {
    warn(logger,
         fmt::format("{} judge reply had no parsable score for execution %s; emitting no score "
                     "(reply: %r)",
                     label_),
         {execution_id, excerpt});
    co_return scores;
  }
  scores.push_back({.score_id = host::uuid4(),
                    .metric_name = std::string(metric_name_),
                    .score = *score,
                    .weight = 1.0,
                    .normalized_score = *score,
                    .confidence = 0.7,
                    .reasoning = fmt::format("LLM-judge {} verdict: {}", label_, excerpt)});
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::evaluators::internal
