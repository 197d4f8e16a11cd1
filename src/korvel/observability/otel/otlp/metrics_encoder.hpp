// Encodes collected metrics as the binary body of an OTLP/HTTP metrics request: counters as
// cumulative monotonic sums, histograms as cumulative explicit-bucket histograms, gauges as
// gauges.
#pragma once

#include <string>

#include "korvel/observability/otel/metrics/metric_data.hpp"

namespace korvel::observability::otel::internal {

std::string encode_metrics_request(const MetricsData& data);

}  // namespace korvel::observability::otel::internal
