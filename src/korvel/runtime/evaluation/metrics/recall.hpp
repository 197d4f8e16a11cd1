// The share of knowledge results whose "relevance" is above 0.5; 0.0 without results.
//
//   RecallMetric recall;
//   double value = co_await recall.calculate(types::EvaluationContext{});
#pragma once

#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class RecallMetric : public interfaces::MetricInterface {
 public:
  // "recall".
  std::string name() const override;
  // TypeError for a non-number "relevance".
  async::Task<double> calculate(const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::metrics
