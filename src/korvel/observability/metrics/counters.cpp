#include "korvel/observability/metrics/counters.hpp"

#include "korvel/observability/metrics/internal/reading.hpp"

namespace korvel::observability::metrics {

void Counter::record(double value, const Labels& labels) {
  record(value);
  internal::merge_labels(labels_, labels);
}

Metric Counter::get_metric() const { return internal::reading(name_, value_, labels_); }

}  // namespace korvel::observability::metrics
