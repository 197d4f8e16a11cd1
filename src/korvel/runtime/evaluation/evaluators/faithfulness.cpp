#include "korvel/runtime/evaluation/evaluators/faithfulness.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

constexpr std::string_view RUBRIC =
    "You are a strict faithfulness judge for a RAG system. Rate how well the answer is supported "
    "by the provided context on a scale from 0.0 (fully hallucinated) to 1.0 (fully grounded). "
    "Only reward claims present in the context.";

}  // namespace

FaithfulnessEvaluator::FaithfulnessEvaluator(std::shared_ptr<providers::LLMProvider> provider)
    : ModelJudge(std::move(provider), "faithfulness", "faithfulness") {}

async::Task<std::vector<types::EvaluationScore>> FaithfulnessEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.response_context || !context.knowledge_context)
    co_return std::vector<types::EvaluationScore>{};
  const std::string& answer = context.response_context->response_content;
  const std::string block = internal::context_block(*context.knowledge_context);
  if (answer.empty() || block.empty()) co_return std::vector<types::EvaluationScore>{};
  co_return co_await ask(
      internal::judge_prompt(RUBRIC, internal::question_of(context), block, answer),
      context.execution_id);
}

}  // namespace korvel::runtime::evaluation::evaluators
