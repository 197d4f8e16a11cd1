#include "korvel/observability/collector.hpp"

#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/observability/internal/unhonoured_settings.hpp"
#include "korvel/observability/internal/warnings.hpp"

namespace korvel::observability {

namespace {

constexpr std::string_view kLogger = "korvel.observability.collector";

// Runs `call` on every exporter of `exporters` in order; an exporter's ordinary error is logged
// with `message` and the walk goes on. The exporter's debug form is filled in as it stands (the
// "%r" of the log templates), the error's text as "%s". The walk is over a copy of the list, so
// an exporter that registers another one while it is called changes only later walks.
template <class Exporter, class Call>
void for_each_guarded(std::vector<std::shared_ptr<Exporter>> exporters, std::string_view message,
                      const Call& call) {
  for (const auto& exporter : exporters) {
    try {
      call(*exporter);
    } catch (const std::exception& error) {
      const std::string shown = internal::object_repr(host::type_ref_of(*exporter), exporter.get());
      internal::warn_with_error(
          kLogger, host::percent_format(message, {Value(shown), Value(error.what())}), error);
    }
  }
}

template <class Exporter>
void append(std::vector<std::shared_ptr<Exporter>>& exporters, std::shared_ptr<Exporter> exporter) {
  if (!exporter) throw TypeError("exporter must not be null");
  exporters.push_back(std::move(exporter));
}

}  // namespace

ObservabilityCollector::ObservabilityCollector(ObservabilityConfig config)
    : config_(std::move(config)) {
  internal::warn_unhonoured_settings(config_);
}

void ObservabilityCollector::add_trace_exporter(
    std::shared_ptr<exporters::TraceExporter> exporter) {
  append(trace_exporters_, std::move(exporter));
}

void ObservabilityCollector::add_metrics_exporter(
    std::shared_ptr<exporters::MetricsExporter> exporter) {
  append(metrics_exporters_, std::move(exporter));
}

void ObservabilityCollector::add_audit_exporter(
    std::shared_ptr<exporters::AuditExporter> exporter) {
  append(audit_exporters_, std::move(exporter));
}

void ObservabilityCollector::export_spans(const tracing::SpanBatch& spans) {
  for_each_guarded(trace_exporters_, "Trace exporter %s failed to export spans: %s",
                   [&](exporters::TraceExporter& exporter) { exporter.export_(spans); });
}

void ObservabilityCollector::export_metrics(const std::vector<metrics::MetricPoint>& metrics) {
  for_each_guarded(metrics_exporters_, "Metrics exporter %s failed to export metrics: %s",
                   [&](exporters::MetricsExporter& exporter) { exporter.export_(metrics); });
}

void ObservabilityCollector::export_audit_events(const audit::AuditBatch& events) {
  for_each_guarded(audit_exporters_, "Audit exporter %s failed to export events: %s",
                   [&](exporters::AuditExporter& exporter) { exporter.export_(events); });
}

void ObservabilityCollector::shutdown() {
  const auto shut_down = [](auto& exporter) { exporter.shutdown(); };
  for_each_guarded(trace_exporters_, "Trace exporter %s failed to shut down: %s", shut_down);
  for_each_guarded(metrics_exporters_, "Metrics exporter %s failed to shut down: %s", shut_down);
  for_each_guarded(audit_exporters_, "Audit exporter %s failed to shut down: %s", shut_down);
}

}  // namespace korvel::observability
