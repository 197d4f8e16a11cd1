// Runs the evaluators that serve the context's type, then re-weights their scores by metric name
// from the context's metadata: "metrics" is a list of {"metric_name", "weight"} maps (weight 1.0
// when absent, a number or decimal text). Stateless: one instance serves every evaluation.
//
//   MetricBasedStrategy strategy;
//   types::EvaluationContext context;
//   context.metadata = {{"metrics", {{{"metric_name", "goal"}, {"weight", 0.5}}}}};
//   EvaluatorList evaluators;  // the registered ones
//   auto scores = co_await strategy.execute(context, evaluators);  // "goal" scores halved
#pragma once

#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/evaluation/strategies/strategy.hpp"

namespace korvel::runtime::evaluation::strategies {

class MetricBasedStrategy : public EvaluationStrategy {
 public:
  using WeightMap = host::OrderedMap<std::string, double>;

  // "metric_based".
  std::string name() const override;
  // Every evaluation type.
  std::vector<types::EvaluationType> supported_types() const override;
  // The evaluator scores in pass order; each score named in the weight map takes that weight and
  // `normalized_score = score * weight` (replacing the evaluator's, unclamped). Every evaluator
  // runs before the weights are read; a bad "metrics" value then fails the call.
  async::Task<std::vector<types::EvaluationScore>> execute(
      const types::EvaluationContext& context, const EvaluatorList& evaluators) override;

  // The weight map of `metrics`: later entries replace earlier ones, entries with an empty,
  // null or absent name are skipped unread. TypeError when `metrics` is not a list or an entry
  // not a map; a weight that is no number nor decimal text raises as `host::py_float` does.
  static WeightMap _build_metric_weights(const Value& metrics);
};

}  // namespace korvel::runtime::evaluation::strategies
