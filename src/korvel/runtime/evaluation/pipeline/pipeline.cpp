#include "korvel/runtime/evaluation/pipeline/pipeline.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"

namespace korvel::runtime::evaluation::pipeline {
namespace {

// The entry `key` of a truthy output; null for an absent key or a falsy output.
const Value* output_entry(const types::ExecutionResult& execution_result, std::string_view key) {
  if (!host::truthy(execution_result.output)) return nullptr;
  return host::find_key(execution_result.output, key);
}

types::EvaluationResultPtr failed(const types::EvaluationRequest& request, double start_ms) {
  return std::make_shared<types::EvaluationResult>(
      types::EvaluationResult{.execution_id = request.execution_id,
                              .evaluation_type = request.evaluation_type,
                              .status = types::EvaluationStatus::FAILED,
                              .metrics = {.duration_ms = host::monotonic_ms() - start_ms}});
}

}  // namespace

async::Task<types::EvaluationResultPtr> EvaluationPipeline::execute(
    types::EvaluationRequest request, strategies::StrategyPtr strategy,
    const strategies::EvaluatorList& evaluators) const {
  const double start_ms = host::monotonic_ms();
  async::CancelMark mark;
  try {
    types::EvaluationContext context{.execution_id = request.execution_id,
                                     .execution_result = std::move(request.execution_result),
                                     .evaluation_type = request.evaluation_type,
                                     .objective = std::move(request.objective)};
    context.response_context = build_response_context(context.execution_result);
    context.knowledge_context = build_knowledge_context(context.execution_result);
    if (!strategy) throw RuntimeError("no evaluation strategy to run");
    std::vector<types::EvaluationScore> scores = co_await strategy->execute(context, evaluators);

    // The scores are not kept past this fold, so their names move into the result's map.
    auto result = std::make_shared<types::EvaluationResult>();
    for (types::EvaluationScore& score : scores) {
      result->scores.insert_or_assign(std::move(score.metric_name), score.normalized_score);
    }
    double sum = 0.0;
    for (const auto& entry : result->scores) sum += entry.second;
    const double overall =
        result->scores.empty() ? 0.0 : sum / static_cast<double>(result->scores.size());
    const auto calculated = static_cast<std::int64_t>(scores.size());

    result->execution_id = request.execution_id;
    result->evaluation_type = request.evaluation_type;
    result->status = types::EvaluationStatus::COMPLETED;
    result->overall_score = overall;
    result->quality_assessment = {.quality_category = categorize(overall),
                                  .quality_score = overall,
                                  .threshold = 0.5,
                                  .reasoning = fmt::format("Based on {} scores", calculated)};
    result->metrics = {.duration_ms = host::monotonic_ms() - start_ms,
                       .evaluators_run = static_cast<std::int64_t>(evaluators.size()),
                       .scores_calculated = calculated};
    co_return result;
  } catch (const std::exception&) {
    // The error is not kept: a failed evaluation reports only how long it ran.
  } catch (const async::CancelledError&) {
    // The caller's cancel ends the evaluation; one a step raised on its own while nobody
    // cancelled the caller is that step's failure.
    if (mark.caller_cancelled()) throw;
  }
  co_return failed(request, start_ms);
}

std::optional<types::ResponseContext> EvaluationPipeline::build_response_context(
    const types::ExecutionResult& execution_result) {
  const Value* answer = output_entry(execution_result, "response");
  if (answer == nullptr) answer = output_entry(execution_result, "answer");
  if (answer == nullptr || !host::truthy(*answer)) return std::nullopt;
  return types::ResponseContext{.response_content = host::str_form(*answer)};
}

std::optional<types::KnowledgeContext> EvaluationPipeline::build_knowledge_context(
    const types::ExecutionResult& execution_result) {
  const Value* contexts = output_entry(execution_result, "contexts");
  if (contexts == nullptr || !host::truthy(*contexts)) return std::nullopt;
  if (!contexts->is_array()) {
    throw TypeError(fmt::format("the output's \"contexts\" must be a list, not {}",
                                host::type_name(*contexts)));
  }
  types::KnowledgeContext knowledge;
  knowledge.knowledge_results.reserve(contexts->size());
  for (const Value& element : *contexts) {
    if (element.is_object()) {
      knowledge.knowledge_results.push_back(element);
      continue;
    }
    // A text is copied once, straight into its entry.
    Value& entry = knowledge.knowledge_results.emplace_back(Value::object());
    entry["content"] = element.is_string() ? element : Value(host::str_form(element));
  }
  return knowledge;
}

types::QualityCategory EvaluationPipeline::categorize(double score) noexcept {
  if (score >= 0.9) return types::QualityCategory::EXCELLENT;
  if (score >= 0.7) return types::QualityCategory::GOOD;
  if (score >= 0.5) return types::QualityCategory::AVERAGE;
  if (score >= 0.3) return types::QualityCategory::POOR;
  return types::QualityCategory::CRITICAL;
}

}  // namespace korvel::runtime::evaluation::pipeline
