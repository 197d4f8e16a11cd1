#include "korvel/runtime/evaluation/metrics/latency.hpp"

#include "korvel/runtime/evaluation/metrics/internal/readings.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string LatencyMetric::name() const { return "latency"; }

async::Task<double> LatencyMetric::calculate(const types::EvaluationContext& context) {
  co_return internal::limit_score(context.execution_result.duration_ms, max_ms_);
}

}  // namespace korvel::runtime::evaluation::metrics
