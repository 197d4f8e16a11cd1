#include "korvel/runtime/evaluation/metrics/recall.hpp"

#include <algorithm>

#include "korvel/runtime/evaluation/metrics/internal/readings.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string RecallMetric::name() const { return "recall"; }

async::Task<double> RecallMetric::calculate(const types::EvaluationContext& context) {
  if (!context.knowledge_context || context.knowledge_context->knowledge_results.empty()) {
    co_return 0.0;
  }
  const auto values = internal::relevances(context.knowledge_context->knowledge_results);
  const auto relevant =
      std::count_if(values.begin(), values.end(), [](double r) { return r > 0.5; });
  co_return static_cast<double>(relevant) / static_cast<double>(values.size());
}

}  // namespace korvel::runtime::evaluation::metrics
