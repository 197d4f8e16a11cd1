#include "korvel/runtime/evaluation/metrics/retrieval_quality.hpp"

#include "korvel/runtime/evaluation/metrics/internal/readings.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string RetrievalQualityMetric::name() const { return "retrieval_quality"; }

async::Task<double> RetrievalQualityMetric::calculate(const types::EvaluationContext& context) {
  if (!context.knowledge_context || context.knowledge_context->knowledge_results.empty()) {
    co_return 0.0;
  }
  const auto values = internal::relevances(context.knowledge_context->knowledge_results);
  double sum = 0.0;
  for (double value : values) sum += value;
  co_return sum / static_cast<double>(values.size());
}

}  // namespace korvel::runtime::evaluation::metrics
