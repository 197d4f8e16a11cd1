#include "korvel/runtime/evaluation/evaluators/context_relevance.hpp"

#include "korvel/host/text.hpp"
#include "korvel/runtime/evaluation/evaluators/internal/judge.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

constexpr std::string_view PROMPT =
    "You are a retrieval relevance judge for a RAG system. Rate how relevant the retrieved "
    "context is to the question on a scale from 0.0 (completely off-topic) to 1.0 (directly "
    "answers the question).\n\nQuestion: {question}\n\nContext:\n{context}\n\n"
    "Respond with ONLY a score in the format: score=X.XX";

constexpr internal::JudgeTexts TEXTS{
    .logger = "korvel.runtime.evaluation.evaluators.context_relevance",
    .metric_name = "context_relevance",
    .reasoning_prefix = "LLM-judge context relevance verdict: ",
    .failure_warning = "context relevance judge failed for execution %s; emitting no score",
    .no_score_warning =
        "context relevance judge reply had no parsable score for execution %s; "
        "emitting no score (reply: %r)"};

}  // namespace

ContextRelevanceEvaluator::ContextRelevanceEvaluator(
    std::shared_ptr<providers::LLMProvider> provider)
    : provider_(std::move(provider)) {}

std::string ContextRelevanceEvaluator::name() const { return "context_relevance"; }

std::vector<types::EvaluationType> ContextRelevanceEvaluator::supported_types() const {
  return {types::EvaluationType::RESPONSE, types::EvaluationType::KNOWLEDGE_QUALITY};
}

async::Task<std::vector<types::EvaluationScore>> ContextRelevanceEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.knowledge_context) co_return std::vector<types::EvaluationScore>{};
  std::string question = internal::question_of(context);
  std::string block = internal::context_block(*context.knowledge_context);
  if (question.empty() || block.empty()) co_return std::vector<types::EvaluationScore>{};
  Value fields = Value::object();
  fields["question"] = std::move(question);
  fields["context"] = std::move(block);
  std::string prompt = host::format_template(PROMPT, fields);
  co_return co_await internal::ask_judge(provider_, std::move(prompt), context.execution_id, TEXTS);
}

}  // namespace korvel::runtime::evaluation::evaluators
