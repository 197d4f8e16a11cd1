#include "korvel/runtime/evaluation/evaluators/faithfulness.hpp"

#include "korvel/host/text.hpp"
#include "korvel/runtime/evaluation/evaluators/internal/judge.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

constexpr std::string_view PROMPT =
    "You are a strict faithfulness judge for a RAG system. Rate how well the answer is supported "
    "by the provided context on a scale from 0.0 (fully hallucinated) to 1.0 (fully grounded). "
    "Only reward claims present in the context.\n\nQuestion: {question}\n\nContext:\n{context}\n\n"
    "Answer: {answer}\n\nRespond with ONLY a score in the format: score=X.XX";

constexpr internal::JudgeTexts TEXTS{
    .logger = "korvel.runtime.evaluation.evaluators.faithfulness",
    .metric_name = "faithfulness",
    .reasoning_prefix = "LLM-judge faithfulness verdict: ",
    .failure_warning = "faithfulness judge failed for execution %s; emitting no score",
    .no_score_warning =
        "faithfulness judge reply had no parsable score for execution %s; "
        "emitting no score (reply: %r)"};

}  // namespace

FaithfulnessEvaluator::FaithfulnessEvaluator(std::shared_ptr<providers::LLMProvider> provider)
    : provider_(std::move(provider)) {}

std::string FaithfulnessEvaluator::name() const { return "faithfulness"; }

std::vector<types::EvaluationType> FaithfulnessEvaluator::supported_types() const {
  return {types::EvaluationType::RESPONSE, types::EvaluationType::KNOWLEDGE_QUALITY};
}

async::Task<std::vector<types::EvaluationScore>> FaithfulnessEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.response_context || !context.knowledge_context)
    co_return std::vector<types::EvaluationScore>{};
  const std::string& answer = context.response_context->response_content;
  std::string block = internal::context_block(*context.knowledge_context);
  if (answer.empty() || block.empty()) co_return std::vector<types::EvaluationScore>{};
  // Filled by moving the texts in: the passages are the bulk of the prompt.
  Value fields = Value::object();
  fields["question"] = internal::question_of(context);
  fields["context"] = std::move(block);
  fields["answer"] = answer;
  std::string prompt = host::format_template(PROMPT, fields);
  co_return co_await internal::ask_judge(provider_, std::move(prompt), context.execution_id, TEXTS);
}

}  // namespace korvel::runtime::evaluation::evaluators
