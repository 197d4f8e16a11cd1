// The tokens recorded under the context metadata's "tokens" against a limit: 1.0 for none, falling
// to 0.0 at the limit.
//
//   TokenEfficiencyMetric token(100000);
//   double value = co_await token.calculate(types::EvaluationContext{});
#pragma once

#include <cstdint>
#include <string>

#include "korvel/runtime/evaluation/interfaces/metric.hpp"

namespace korvel::runtime::evaluation::metrics {

class TokenEfficiencyMetric : public interfaces::MetricInterface {
 public:
  // A negative or zero `max_tokens` is kept as given (see `calculate`).
  explicit TokenEfficiencyMetric(std::int64_t max_tokens = 100000) : max_tokens_(max_tokens) {}

  // "token_efficiency".
  std::string name() const override;
  // TypeError for a non-number reading, ValueError for a positive one against a zero limit.
  async::Task<double> calculate(const types::EvaluationContext& context) override;

 private:
  std::int64_t max_tokens_;
};

}  // namespace korvel::runtime::evaluation::metrics
