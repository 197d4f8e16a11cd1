// The three interfaces through which telemetry leaves the process.
//
// The collector keeps one list of exporters per kind and calls `export_` with each batch, in
// registration order, on the producer's thread; the batch is lent for the call and read, never
// changed. An exporter reports failure only by raising; the collector logs the error and goes on
// with the next exporter. `shutdown` is called once per registration when the collector shuts
// down, and `export_` may still follow it, so both must tolerate repetition. One class may
// implement several interfaces with one `shutdown`.
//
//   class StdoutSpans : public TraceExporter {
//    public:
//     void export_(const tracing::SpanBatch& spans) override { print(spans); }
//     void shutdown() override {}
//   };
#pragma once

#include <vector>

#include "korvel/observability/audit/events.hpp"
#include "korvel/observability/metrics/base.hpp"
#include "korvel/observability/tracing/span.hpp"

namespace korvel::observability::exporters {

// Receives batches of finished spans.
class TraceExporter {
 public:
  virtual ~TraceExporter() = default;
  virtual void export_(const tracing::SpanBatch& spans) = 0;
  virtual void shutdown() = 0;
};

// Receives batches of metric points.
class MetricsExporter {
 public:
  virtual ~MetricsExporter() = default;
  virtual void export_(const std::vector<metrics::MetricPoint>& metrics) = 0;
  virtual void shutdown() = 0;
};

// Receives batches of audit events.
class AuditExporter {
 public:
  virtual ~AuditExporter() = default;
  virtual void export_(const audit::AuditBatch& events) = 0;
  virtual void shutdown() = 0;
};

}  // namespace korvel::observability::exporters
