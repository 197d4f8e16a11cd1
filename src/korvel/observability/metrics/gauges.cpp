#include "korvel/observability/metrics/gauges.hpp"

#include "korvel/observability/metrics/internal/reading.hpp"

namespace korvel::observability::metrics {

void Gauge::record(double value, const Labels& labels) {
  record(value);
  internal::merge_labels(labels_, labels);
}

Metric Gauge::get_metric() const { return internal::reading(name_, value_, labels_); }

}  // namespace korvel::observability::metrics
