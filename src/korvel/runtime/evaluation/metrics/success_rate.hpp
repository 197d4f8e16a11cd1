// Whether the execution succeeded: 1.0 or 0.0.
//
//   SuccessRateMetric success;
//   double value = co_await success.calculate(types::EvaluationContext{});
#pragma once

#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class SuccessRateMetric : public interfaces::MetricInterface {
 public:
  // "success_rate".
  std::string name() const override;
  // Never fails.
  async::Task<double> calculate(const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::metrics
