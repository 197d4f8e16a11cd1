// The hand-off point between the producers of telemetry and the exporters that ship it.
//
// The collector keeps one ordered list of exporters per kind (spans, metric points, audit
// events) and hands every batch it is given to each exporter of that kind at once, on the
// caller's thread. A failing exporter is logged at warning level and skipped; it never disturbs
// the caller or the other exporters. No buffering, batching, sampling or filtering, and the
// settings are kept for its users but not consulted.
//
//   auto collector = std::make_shared<ObservabilityCollector>(ObservabilityConfig{});
//   auto console = std::make_shared<ConsoleExporter>();
//   collector->add_trace_exporter(console);
//   collector->export_spans({span});
//   collector->shutdown();
#pragma once

#include <memory>
#include <vector>

#include "korvel/observability/audit/events.hpp"
#include "korvel/observability/config.hpp"
#include "korvel/observability/exporters/base.hpp"
#include "korvel/observability/metrics/base.hpp"
#include "korvel/observability/tracing/span.hpp"

namespace korvel::observability {

// Anything that accepts batches of metric points; what duration instrumentation exports to.
class MetricsSink {
 public:
  virtual ~MetricsSink() = default;
  virtual void export_metrics(const std::vector<metrics::MetricPoint>& metrics) = 0;
};

// Fans telemetry out to registered exporters. Takes no lock: registration and export must not
// race (the system registers everything right after construction, on the loop thread).
class ObservabilityCollector : public MetricsSink {
 public:
  explicit ObservabilityCollector(ObservabilityConfig config);

  // The settings given at construction, unchanged.
  const ObservabilityConfig& config() const noexcept { return config_; }

  // Append to the list of that kind; duplicates are kept (an exporter listed twice gets every
  // batch twice), and registration works at any time, also after `shutdown`. One registered
  // during an export or a shutdown takes part from the next one on. Raises TypeError for a null
  // pointer.
  void add_trace_exporter(std::shared_ptr<exporters::TraceExporter> exporter);
  void add_metrics_exporter(std::shared_ptr<exporters::MetricsExporter> exporter);
  void add_audit_exporter(std::shared_ptr<exporters::AuditExporter> exporter);

  // Hand the caller's batch itself to every exporter of the kind, in registration order, empty
  // batches too. An exporter's ordinary error is logged with its traceback and the next exporter
  // follows; cancellation passes through and stops the walk.
  void export_spans(const tracing::SpanBatch& spans);
  void export_metrics(const std::vector<metrics::MetricPoint>& metrics) override;
  void export_audit_events(const audit::AuditBatch& events);

  // Shuts down every trace exporter, then every metrics exporter, then every audit exporter, once
  // per registration, with the same error handling. The lists stay as they are.
  void shutdown();

 private:
  ObservabilityConfig config_;
  std::vector<std::shared_ptr<exporters::TraceExporter>> trace_exporters_;
  std::vector<std::shared_ptr<exporters::MetricsExporter>> metrics_exporters_;
  std::vector<std::shared_ptr<exporters::AuditExporter>> audit_exporters_;
};

}  // namespace korvel::observability
