#include "korvel/runtime/evaluation/evaluators/memory_quality.hpp"

#include "korvel/runtime/evaluation/evaluators/internal/sections.hpp"

namespace korvel::runtime::evaluation::evaluators {

std::string MemoryQualityEvaluator::name() const { return "memory_quality"; }

std::vector<types::EvaluationType> MemoryQualityEvaluator::supported_types() const {
  return {types::EvaluationType::MEMORY_QUALITY};
}

async::Task<std::vector<types::EvaluationScore>> MemoryQualityEvaluator::evaluate(
    const types::EvaluationContext& context) {
  if (!context.memory_context) co_return std::vector<types::EvaluationScore>{};
  static const internal::ActivityScoring scoring{.success_metric = "memory_operation_success",
                                                 .success_confidence = 0.8,
                                                 .issued_noun = " memory operations succeeded",
                                                 .metrics_metric = "memory_metrics",
                                                 .metrics_label = "Memory metrics: "};
  const types::MemoryContext& memory = *context.memory_context;
  co_return internal::activity_scores(scoring, memory.memory_operations, memory.memory_results,
                                      memory.memory_metrics);
}

}  // namespace korvel::runtime::evaluation::evaluators
