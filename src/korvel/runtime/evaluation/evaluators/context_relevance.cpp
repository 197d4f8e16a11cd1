#include "korvel/runtime/evaluation/evaluators/context_relevance.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

constexpr std::string_view RUBRIC =
    "You are a retrieval relevance judge for a RAG system. Rate how relevant the retrieved "
    "context is to the question on a scale from 0.0 (completely off-topic) to 1.0 (directly "
    "answers the question).";

}  // namespace

ContextRelevanceEvaluator::ContextRelevanceEvaluator(
    std::shared_ptr<providers::LLMProvider> provider)
    : ModelJudge(std::move(provider), "context_relevance", "context relevance") {}

async::Task<std::vector<types::EvaluationScore>> ContextRelevanceEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.knowledge_context) co_return std::vector<types::EvaluationScore>{};
  const std::string question = internal::question_of(context);
  const std::string block = internal::context_block(*context.knowledge_context);
  if (question.empty() || block.empty()) co_return std::vector<types::EvaluationScore>{};
  co_return co_await ask(internal::judge_prompt(RUBRIC, question, block), context.execution_id);
}

}  // namespace korvel::runtime::evaluation::evaluators
