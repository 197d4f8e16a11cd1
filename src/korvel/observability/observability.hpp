// The observability core in one include: the names host code uses most.
//
// AuditEvent, ConsoleExporter, MetricPoint, MetricType, ObservabilityCollector,
// ObservabilityConfig, Span, SpanKind, SpanStatus, duration_point, measure_duration and
// metric_to_point, all in `korvel::observability`. Metrics, tracing, utils, audit and logging keep
// the rest of their names in their own namespaces.
//
//   #include "korvel/observability/observability.hpp"
//   using namespace korvel::observability;
//   auto collector = std::make_shared<ObservabilityCollector>(ObservabilityConfig{});
//   collector->add_metrics_exporter(std::make_shared<ConsoleExporter>());
//   collector->export_metrics({duration_point("job.duration_ms", 12.5)});
#pragma once

#include "korvel/observability/audit/events.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/config.hpp"
#include "korvel/observability/exporters/console.hpp"
#include "korvel/observability/instrument.hpp"
#include "korvel/observability/metrics/base.hpp"
#include "korvel/observability/metrics/point.hpp"
#include "korvel/observability/tracing/span.hpp"

namespace korvel::observability {

using audit::AuditEvent;
using exporters::ConsoleExporter;
using metrics::metric_to_point;
using metrics::MetricPoint;
using metrics::MetricType;
using tracing::Span;
using tracing::SpanKind;
using tracing::SpanStatus;

}  // namespace korvel::observability
