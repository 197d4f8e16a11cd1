// What the observability/otel/trace/span_exporter.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/otel/trace/batch_span_processor.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"

using korvel::observability::otel::BatchSpanProcessor;
extern korvel::observability::otel::TracerProvider& provider;
