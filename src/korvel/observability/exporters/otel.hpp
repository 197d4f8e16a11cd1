// The OpenTelemetry bridge: trace and metrics exporters that replay the collector's spans and
// points into the OpenTelemetry layer, which sends them over OTLP/HTTP as binary protobuf from
// worker threads of its own.
//
// Trace and span ids are derived from the system's own ids through SHA-256, so a parent and a
// child exported by different calls, instances or processes join into one trace.
//
//   auto [traces, metrics] = create_otel_exporters(config);   // from the observability settings
//   collector->add_trace_exporter(traces);
//   collector->add_metrics_exporter(metrics);
//   // ... spans and points recorded while the host runs ...
//   collector->shutdown();   // blocks while queued telemetry is sent
//
// Without OpenTelemetry in the build (`-DKORVEL_WITH_OTEL=OFF`) this header still compiles;
// constructing either exporter then raises RuntimeError with the install hint.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/build_options.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/observability/config.hpp"
#include "korvel/observability/exporters/base.hpp"
#include "korvel/observability/tracing/span.hpp"

#if KORVEL_WITH_OTEL
#include "korvel/observability/otel/trace/id_generator.hpp"
#endif

namespace korvel::observability::otel {
class SpanExporter;
class MetricReader;
}  // namespace korvel::observability::otel

namespace korvel::observability::exporters {

// Whether OpenTelemetry export is part of this build; fixed when korvel is configured.
inline constexpr bool OTEL_AVAILABLE = KORVEL_WITH_OTEL != 0;

inline constexpr std::string_view OTEL_INSTALL_HINT =
    "OpenTelemetry export is not part of this build; configure korvel with -DKORVEL_WITH_OTEL=ON";

namespace internal {
// Raises RuntimeError with exactly OTEL_INSTALL_HINT when `available` is false.
void require_otel(bool available);
// The ids read from the leading 16 or 8 bytes of a SHA-256 digest, most significant first; 1
// when those bytes are all zero (0 is the invalid id).
unsigned __int128 trace_id_from_digest(const std::array<std::uint8_t, 32>& digest);
std::uint64_t span_id_from_digest(const std::array<std::uint8_t, 32>& digest);
}  // namespace internal

// Raises RuntimeError with exactly OTEL_INSTALL_HINT when OpenTelemetry is not built in.
inline void require_otel() { internal::require_otel(OTEL_AVAILABLE); }

using Header = std::pair<std::string, std::string>;

// The trace id of `value`: the first 16 bytes of its SHA-256 digest (of its UTF-8 bytes, hyphens
// included), most significant first; 1 when they are all zero.
unsigned __int128 derive_trace_id(std::string_view value);
// The span id of `value`: the first 8 bytes of the same digest; 1 when they are all zero.
std::uint64_t derive_span_id(std::string_view value);
// Nanoseconds since the epoch, exactly (microseconds × 1000). A naive timestamp counts as UTC.
std::int64_t to_unix_ns(const host::Timestamp& moment);

#if KORVEL_WITH_OTEL
// Hands out whatever pair was seeded last (0 before the first seed), as often as asked.
class SeededIdGenerator : public otel::IdGenerator {
 public:
  void seed(unsigned __int128 trace_id, std::uint64_t span_id) noexcept {
    trace_id_ = trace_id;
    span_id_ = span_id;
  }
  otel::TraceId generate_trace_id() override { return trace_id_; }
  otel::SpanId generate_span_id() override { return span_id_; }

 private:
  unsigned __int128 trace_id_ = 0;
  std::uint64_t span_id_ = 0;
};
#endif

struct OTelTraceExporterOptions {
  // The full traces address; none: http://localhost:4318/v1/traces. An empty text is used as is.
  std::optional<std::string> endpoint{};
  // Sent with every export request; never logged or shown.
  std::optional<std::vector<Header>> headers{};
  // Used unchanged in place of the OTLP/HTTP exporter; `endpoint` and `headers` then do nothing.
  std::shared_ptr<otel::SpanExporter> span_exporter{};
};

// Replays each span into a private tracer provider with ids derived from the span's own. Only
// the ids, name, kind, times, status, attributes and events travel. `export_` never waits for
// the network; two `export_` calls must not overlap (the collector calls one at a time).
// `shutdown` sends what is queued, bounded by the export time-out.
class OTelTraceExporter : public TraceExporter {
 public:
  // Raises RuntimeError (the install hint) when OpenTelemetry is not built in.
  explicit OTelTraceExporter(std::string service_name, OTelTraceExporterOptions options = {});
  ~OTelTraceExporter() override;

  // Raises for a span whose replay fails; the spans before it are queued, the rest skipped.
  void export_(const tracing::SpanBatch& spans) override;
  void shutdown() override;

  std::string service_name;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct OTelMetricsExporterOptions {
  // The full metrics address; none: http://localhost:4318/v1/metrics. An empty text is used as is.
  std::optional<std::string> endpoint{};
  // Sent with every export request; never logged or shown.
  std::optional<std::vector<Header>> headers{};
  // Used unchanged in place of the periodic OTLP/HTTP reader; `endpoint`, `headers` and
  // `export_interval_ms` then do nothing.
  std::shared_ptr<otel::MetricReader> metric_reader{};
  std::int64_t export_interval_ms = 10000;
};

// Records each point into a private meter provider: counters add, histograms record, gauges keep
// the latest value of each label set (every label set ever seen is reported on each collection);
// summaries are skipped. `export_` never waits for the network; `shutdown` makes a last
// collection and sends it, bounded by the export time-out.
class OTelMetricsExporter : public MetricsExporter {
 public:
  // Raises RuntimeError (the install hint) when OpenTelemetry is not built in.
  explicit OTelMetricsExporter(std::string service_name, OTelMetricsExporterOptions options = {});
  ~OTelMetricsExporter() override;

  void export_(const std::vector<metrics::MetricPoint>& metrics) override;
  void shutdown() override;

  std::string service_name;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The (traces, metrics) endpoints from the "otel" exporter's `endpoint`, else `otel_endpoint`
// (the first non-empty), with trailing slashes removed and "/v1/traces" and "/v1/metrics"
// appended unless already there; both none when neither is set.
std::pair<std::optional<std::string>, std::optional<std::string>> resolve_endpoints(
    const ObservabilityConfig& config);

// Both exporters from the settings: `otel_name` as service name, the resolved endpoints, the
// "otel" exporter's "headers" option (a map, each key and value in its text form; or text in the
// OTel text form "name1=value1,name2=value2", percent-encoded values, a line break separating as
// a comma does, read with a warning that shows none of the text) and `metrics_interval`. Raises
// RuntimeError when OpenTelemetry is not built in; TypeError for headers of another kind,
// ValueError for text that is not in that form.
std::pair<std::shared_ptr<OTelTraceExporter>, std::shared_ptr<OTelMetricsExporter>>
create_otel_exporters(const ObservabilityConfig& config);

}  // namespace korvel::observability::exporters
