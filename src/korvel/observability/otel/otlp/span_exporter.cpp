#include "korvel/observability/otel/otlp/span_exporter.hpp"

#include "korvel/observability/otel/otlp/http_sender.hpp"
#include "korvel/observability/otel/otlp/trace_encoder.hpp"

namespace korvel::observability::otel {

OtlpHttpSpanExporter::OtlpHttpSpanExporter(OtlpHttpExporterOptions options)
    : endpoint_(options.endpoint ? *options.endpoint : DEFAULT_TRACES_ENDPOINT),
      headers_(options.headers ? *options.headers
                               : std::vector<std::pair<std::string, std::string>>{}),
      timeout_ms_(options.timeout_ms) {}

bool OtlpHttpSpanExporter::export_(const std::vector<SpanData>& spans) {
  if (shut_down_ || spans.empty()) return !shut_down_;
  return internal::post_otlp({.url = endpoint_, .headers = headers_, .timeout_ms = timeout_ms_},
                             internal::encode_trace_request(spans));
}

}  // namespace korvel::observability::otel
