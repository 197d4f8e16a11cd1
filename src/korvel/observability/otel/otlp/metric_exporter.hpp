// Sends collected metrics to an OTLP/HTTP receiver as binary protobuf.
//
//   auto exporter = std::make_shared<OtlpHttpMetricExporter>(
//       OtlpHttpExporterOptions{.endpoint = "http://collector:4318/v1/metrics"});
//   auto reader = std::make_shared<PeriodicExportingMetricReader>(exporter);
#pragma once

#include <atomic>

#include "korvel/observability/otel/metrics/meter_provider.hpp"
#include "korvel/observability/otel/otlp/span_exporter.hpp"

namespace korvel::observability::otel {

class OtlpHttpMetricExporter : public MetricExporter {
 public:
  explicit OtlpHttpMetricExporter(OtlpHttpExporterOptions options = {});
  bool export_(const MetricsData& data) override;
  void shutdown() override { shut_down_ = true; }
  const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  std::string endpoint_;
  std::vector<std::pair<std::string, std::string>> headers_;
  double timeout_ms_;
  std::atomic<bool> shut_down_ = false;
};

}  // namespace korvel::observability::otel
