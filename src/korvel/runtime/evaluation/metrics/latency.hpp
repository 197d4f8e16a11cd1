// The execution's duration against a limit in milliseconds: 1.0 for none, falling to 0.0 at the
// limit.
//
//   LatencyMetric latency(30000.0);
//   double value = co_await latency.calculate(types::EvaluationContext{});
#pragma once

#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class LatencyMetric : public interfaces::MetricInterface {
 public:
  // A negative or zero `max_ms` is kept as given (see `calculate`).
  explicit LatencyMetric(double max_ms = 30000.0) : max_ms_(max_ms) {}

  // "latency".
  std::string name() const override;
  // ValueError for a positive duration against a zero limit.
  async::Task<double> calculate(const types::EvaluationContext& context) override;

 private:
  double max_ms_;
};

}  // namespace korvel::runtime::evaluation::metrics
