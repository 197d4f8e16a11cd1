#include "korvel/observability/metrics/internal/series.hpp"

#include "korvel/observability/metrics/internal/reading.hpp"

namespace korvel::observability::metrics::internal {

Metric Series::get_metric() const { return reading(name_, value_, labels_); }

void Series::merge(const Labels& labels) { merge_labels(labels_, labels); }

}  // namespace korvel::observability::metrics::internal
