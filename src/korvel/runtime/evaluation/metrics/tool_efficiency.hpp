// The share of tool calls whose "success" is truthy (a call without it counts as failed); 0.0
// without tool calls.
//
//   ToolEfficiencyMetric tool;
//   double value = co_await tool.calculate(types::EvaluationContext{});
#pragma once

#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class ToolEfficiencyMetric : public interfaces::MetricInterface {
 public:
  // "tool_efficiency".
  std::string name() const override;
  // Never fails.
  async::Task<double> calculate(const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::metrics
