#include "korvel/runtime/evaluation/metrics/token_efficiency.hpp"

#include "korvel/runtime/evaluation/metrics/internal/readings.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string TokenEfficiencyMetric::name() const { return "token_efficiency"; }

async::Task<double> TokenEfficiencyMetric::calculate(const types::EvaluationContext& context) {
  co_return internal::limit_score(internal::number_at(context.metadata, "tokens"),
                                  static_cast<double>(max_tokens_));
}

}  // namespace korvel::runtime::evaluation::metrics
