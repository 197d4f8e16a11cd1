#include "korvel/runtime/evaluation/metrics/tool_efficiency.hpp"

#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

namespace korvel::runtime::evaluation::metrics {

std::string ToolEfficiencyMetric::name() const { return "tool_efficiency"; }

async::Task<double> ToolEfficiencyMetric::calculate(const types::EvaluationContext& context) {
  if (!context.tool_context) co_return 0.0;
  co_return evaluators::internal::success_share(context.tool_context->tool_calls,
                                                /*missing_succeeds=*/false);
}

}  // namespace korvel::runtime::evaluation::metrics
