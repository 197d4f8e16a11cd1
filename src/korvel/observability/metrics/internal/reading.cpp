#include "korvel/observability/metrics/internal/reading.hpp"

#include "korvel/observability/utils/time_utils.hpp"

namespace korvel::observability::metrics::internal {

void merge_labels(Labels& into, const Labels& labels) {
  for (const auto& [key, value] : labels) into.insert_or_assign(key, value);
}

Metric reading(const std::string& name, double value, const Labels& labels,
               std::optional<std::string> unit) {
  return Metric{.name = name,
                .value = value,
                .timestamp = utils::now_utc(),
                .labels = labels,
                .unit = std::move(unit)};
}

}  // namespace korvel::observability::metrics::internal
