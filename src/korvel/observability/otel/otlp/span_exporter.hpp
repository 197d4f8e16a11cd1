// Sends spans to an OTLP/HTTP receiver as binary protobuf.
//
//   auto exporter = std::make_shared<OtlpHttpSpanExporter>(
//       OtlpHttpExporterOptions{.endpoint = "http://collector:4318/v1/traces"});
//   provider->add_span_processor(std::make_shared<BatchSpanProcessor>(exporter));
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/observability/otel/trace/span_exporter.hpp"

namespace korvel::observability::otel {

inline constexpr const char* DEFAULT_TRACES_ENDPOINT = "http://localhost:4318/v1/traces";
inline constexpr const char* DEFAULT_METRICS_ENDPOINT = "http://localhost:4318/v1/metrics";

struct OtlpHttpExporterOptions {
  // The full address; none: the default of the signal.
  std::optional<std::string> endpoint{};
  // Extra request headers, sent with every request; their values are never logged.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers{};
  double timeout_ms = 30000;
};

class OtlpHttpSpanExporter : public SpanExporter {
 public:
  explicit OtlpHttpSpanExporter(OtlpHttpExporterOptions options = {});
  bool export_(const std::vector<SpanData>& spans) override;
  void shutdown() override { shut_down_ = true; }
  const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  std::string endpoint_;
  std::vector<std::pair<std::string, std::string>> headers_;
  double timeout_ms_;
  std::atomic<bool> shut_down_ = false;
};

}  // namespace korvel::observability::otel
