// Turning a reading into an exported point.
//
//   MetricPoint point = metric_to_point(histogram.get_metric(), MetricType::HISTOGRAM);
#pragma once

#include "korvel/observability/metrics/base.hpp"

namespace korvel::observability::metrics {

// A new point with the metric's name, value, timestamp and a copy of its labels, of the kind the
// caller states. The unit and description are not carried; the bucket fields stay absent.
MetricPoint metric_to_point(const Metric& metric, MetricType metric_type);

}  // namespace korvel::observability::metrics
