// What the observability/otel/trace/batch_span_processor.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/observability/otel/trace/span_exporter.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"

inline std::shared_ptr<korvel::observability::otel::SpanExporter> exporter;
extern korvel::observability::otel::TracerProvider& provider;
