// What the observability/otel/otlp/span_exporter.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/observability/otel/trace/batch_span_processor.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"

using korvel::observability::otel::BatchSpanProcessor;
inline std::shared_ptr<korvel::observability::otel::TracerProvider> provider;
