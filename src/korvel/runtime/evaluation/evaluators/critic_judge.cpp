#include "korvel/runtime/evaluation/evaluators/critic_judge.hpp"

#include <utility>
#include <vector>

#include "korvel/host/imports.hpp"

namespace korvel::runtime::evaluation::evaluators {

// The answer gate's default judge: the orchestrator lies below this package and finds it here.
KORVEL_MODULE("korvel.runtime.evaluation.evaluators.critic_judge") {
  host::register_class(
      "korvel.runtime.evaluation.evaluators.critic_judge", "FaithfulnessCriticJudge",
      host::type_ref<FaithfulnessCriticJudge>(),
      rag::FaithfulnessJudgeFactory([](std::shared_ptr<providers::LLMProvider> provider)
                                        -> std::shared_ptr<rag::FaithfulnessJudge> {
        return std::make_shared<FaithfulnessCriticJudge>(std::move(provider));
      }));
}

FaithfulnessCriticJudge::FaithfulnessCriticJudge(std::shared_ptr<providers::LLMProvider> provider)
    : evaluator_(std::move(provider)) {}

async::Task<std::optional<double>> FaithfulnessCriticJudge::judge(
    rag::FaithfulnessRequest request) {
  types::KnowledgeContext knowledge;
  knowledge.knowledge_results.reserve(request.chunks.size());
  for (std::string& chunk : request.chunks) {
    knowledge.knowledge_results.push_back(Value{{"content", std::move(chunk)}});
  }
  const types::EvaluationContext context{
      .execution_id = std::move(request.execution_id),
      .response_context = types::ResponseContext{.response_content = std::move(request.answer)},
      .knowledge_context = std::move(knowledge),
      .metadata = Value{{"question", std::move(request.question)}}};
  const std::vector<types::EvaluationScore> scores = co_await evaluator_.evaluate(context);
  if (scores.empty()) co_return std::nullopt;
  co_return scores.front().score;
}

}  // namespace korvel::runtime::evaluation::evaluators
