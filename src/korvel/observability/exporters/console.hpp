// An exporter that prints telemetry for a person to read.
//
// Every span, metric point and audit event it receives becomes one JSON document on standard
// output: the record's fields in declared order (every field, nulls included), indented by two
// spaces, ASCII only, timestamps in ISO 8601 and enumerations by their text value, followed by a
// line break. Secrets are shown as "***" (see logging/redaction.hpp) in the free-form parts: a
// span's attributes, events and status message, an audit event's values and metadata. One
// instance may be registered for any or all of the three kinds.
//
//   auto console = std::make_shared<ConsoleExporter>();
//   collector->add_trace_exporter(console);
//   collector->add_metrics_exporter(console);
#pragma once

#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/observability/exporters/base.hpp"

namespace korvel::observability::exporters {

// Stateless; `shutdown` does nothing, so exporting after it works as before. Raises only what
// writing to standard output raises; documents written before a failure stay written.
class ConsoleExporter : public TraceExporter, public MetricsExporter, public AuditExporter {
 public:
  void export_(const tracing::SpanBatch& spans) override;
  void export_(const std::vector<metrics::MetricPoint>& metrics) override;
  void export_(const audit::AuditBatch& events) override;
  void shutdown() override {}
};

namespace internal {

// The field map the console writes for a metric point, in declared field order. Spans and audit
// events are written in their record map form (`to_value`).
Value metric_point_fields(const metrics::MetricPoint& point);

}  // namespace internal

}  // namespace korvel::observability::exporters
