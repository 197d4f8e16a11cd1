#include "korvel/runtime/evaluation/metrics/success_rate.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string SuccessRateMetric::name() const { return "success_rate"; }

async::Task<double> SuccessRateMetric::calculate(const types::EvaluationContext& context) {
  co_return context.execution_result.success ? 1.0 : 0.0;
}

}  // namespace korvel::runtime::evaluation::metrics
