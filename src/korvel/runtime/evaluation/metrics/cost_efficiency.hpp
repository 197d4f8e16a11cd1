// The cost recorded under the context metadata's "cost" against a limit: 1.0 for none, falling to
// 0.0 at the limit.
//
//   CostEfficiencyMetric cost(10.0);
//   double value = co_await cost.calculate(types::EvaluationContext{});
#pragma once

#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class CostEfficiencyMetric : public interfaces::MetricInterface {
 public:
  // A negative or zero `max_cost` is kept as given (see `calculate`).
  explicit CostEfficiencyMetric(double max_cost = 10.0) : max_cost_(max_cost) {}

  // "cost_efficiency".
  std::string name() const override;
  // TypeError for a non-number reading, ValueError for a positive one against a zero limit.
  async::Task<double> calculate(const types::EvaluationContext& context) override;

 private:
  double max_cost_;
};

}  // namespace korvel::runtime::evaluation::metrics
