#include "korvel/observability/otel/otlp/metric_exporter.hpp"

#include "korvel/observability/otel/otlp/http_sender.hpp"
#include "korvel/observability/otel/otlp/metrics_encoder.hpp"

namespace korvel::observability::otel {

OtlpHttpMetricExporter::OtlpHttpMetricExporter(OtlpHttpExporterOptions options)
    : endpoint_(options.endpoint ? *options.endpoint : DEFAULT_METRICS_ENDPOINT),
      headers_(options.headers ? *options.headers
                               : std::vector<std::pair<std::string, std::string>>{}),
      timeout_ms_(options.timeout_ms) {}

bool OtlpHttpMetricExporter::export_(const MetricsData& data) {
  if (shut_down_) return false;
  return internal::post_otlp({.url = endpoint_, .headers = headers_, .timeout_ms = timeout_ms_},
                             internal::encode_metrics_request(data));
}

}  // namespace korvel::observability::otel
