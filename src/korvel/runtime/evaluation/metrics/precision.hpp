// The share of tool results whose "success" is truthy (a result without it counts as failed); 0.0
// without tool results.
//
//   PrecisionMetric precision;
//   double value = co_await precision.calculate(types::EvaluationContext{});
#pragma once

#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class PrecisionMetric : public interfaces::MetricInterface {
 public:
  // "precision".
  std::string name() const override;
  // Never fails.
  async::Task<double> calculate(const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::metrics
