#include "korvel/runtime/evaluation/metrics/precision.hpp"

#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string PrecisionMetric::name() const { return "precision"; }

async::Task<double> PrecisionMetric::calculate(const types::EvaluationContext& context) {
  if (!context.tool_context) co_return 0.0;
  co_return evaluators::internal::success_share(context.tool_context->tool_results,
                                                /*missing_succeeds=*/false);
}

}  // namespace korvel::runtime::evaluation::metrics
