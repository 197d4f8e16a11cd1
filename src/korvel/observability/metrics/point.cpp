#include "korvel/observability/metrics/point.hpp"

namespace korvel::observability::metrics {

MetricPoint metric_to_point(const Metric& metric, MetricType metric_type) {
  return MetricPoint{.name = metric.name,
                     .type = metric_type,
                     .value = metric.value,
                     .timestamp = metric.timestamp,
                     .labels = metric.labels};
}

}  // namespace korvel::observability::metrics
