// The mean "relevance" of the knowledge results, unclamped; 0.0 without results.
//
//   RetrievalQualityMetric retrieval;
//   double value = co_await retrieval.calculate(types::EvaluationContext{});
#pragma once

#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class RetrievalQualityMetric : public interfaces::MetricInterface {
 public:
  // "retrieval_quality".
  std::string name() const override;
  // TypeError for a non-number "relevance".
  async::Task<double> calculate(const types::EvaluationContext& context) override;
};

}  // namespace korvel::runtime::evaluation::metrics
