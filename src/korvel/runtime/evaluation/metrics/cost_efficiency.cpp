#include "korvel/runtime/evaluation/metrics/cost_efficiency.hpp"

#include "korvel/runtime/evaluation/metrics/internal/readings.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string CostEfficiencyMetric::name() const { return "cost_efficiency"; }

async::Task<double> CostEfficiencyMetric::calculate(const types::EvaluationContext& context) {
  co_return internal::limit_score(internal::number_at(context.metadata, "cost"), max_cost_);
}

}  // namespace korvel::runtime::evaluation::metrics
