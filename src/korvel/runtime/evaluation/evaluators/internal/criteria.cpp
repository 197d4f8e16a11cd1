#include "korvel/runtime/evaluation/evaluators/internal/criteria.hpp"

#include <algorithm>
#include <cstddef>

#include "korvel/host/ids.hpp"

namespace korvel::runtime::evaluation::evaluators::internal {

types::EvaluationScore criterion_score(std::string metric_name, double score, double weight,
                                       double confidence, std::string reasoning) {
  return {.score_id = host::uuid4(),
          .metric_name = std::move(metric_name),
          .score = score,
          .weight = weight,
          .normalized_score = score,
          .confidence = confidence,
          .reasoning = std::move(reasoning)};
}

bool has_entries(const Value& map) { return map.is_object() && !map.empty(); }

double indicator_ratio(const Value& indicators) {
  double sum = 0.0;
  for (const Value& value : indicators) {
    if (value.is_boolean()) {
      sum += value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
      sum += value.get<double>();
    }
  }
  return std::min(sum / static_cast<double>(indicators.size()), 1.0);
}

double success_share(const std::vector<Value>& results, bool missing_succeeds) {
  if (results.empty()) return 0.0;
  std::size_t succeeded = 0;
  for (const Value& result : results) {
    const Value* success = host::find_key(result, "success");
    if (success == nullptr ? missing_succeeds : host::truthy(*success)) ++succeeded;
  }
  return static_cast<double>(succeeded) / static_cast<double>(results.size());
}

}  // namespace korvel::runtime::evaluation::evaluators::internal
