#include "korvel/runtime/evaluation/strategies/metric_based.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::evaluation::strategies {

std::string MetricBasedStrategy::name() const { return "metric_based"; }

std::vector<types::EvaluationType> MetricBasedStrategy::supported_types() const {
  return every_evaluation_type();
}

MetricBasedStrategy::WeightMap MetricBasedStrategy::_build_metric_weights(const Value& metrics) {
  if (!metrics.is_array()) {
    throw host::TypeError(fmt::format("metrics must be a list, not {}", host::type_name(metrics)));
  }
  WeightMap weights;
  for (const Value& entry : metrics) {
    if (!entry.is_object()) {
      throw host::TypeError(
          fmt::format("a metrics entry must be a map, not {}", host::type_name(entry)));
    }
    const Value* name = host::find_key(entry, "metric_name");
    if (name == nullptr || !host::truthy(*name)) continue;
    if (!name->is_string()) {
      throw host::TypeError(
          fmt::format("metric_name must be text, not {}", host::type_name(*name)));
    }
    const Value* weight = host::find_key(entry, "weight");
    weights.insert_or_assign(name->get<std::string>(),
                             weight == nullptr ? 1.0 : host::py_float(*weight));
  }
  return weights;
}

async::Task<std::vector<types::EvaluationScore>> MetricBasedStrategy::execute(
    const types::EvaluationContext& context, const EvaluatorList& evaluators) {
  auto scores = co_await run_evaluator_pass(context, evaluators);
  const Value* metrics = host::find_key(context.metadata, "metrics");
  const WeightMap weights = _build_metric_weights(metrics == nullptr ? Value::array() : *metrics);
  for (auto& score : scores) {
    const auto found = weights.find(score.metric_name);
    if (found == weights.end()) continue;
    score.weight = found->second;
    score.normalized_score = score.score * score.weight;
  }
  co_return scores;
}

}  // namespace korvel::runtime::evaluation::strategies
