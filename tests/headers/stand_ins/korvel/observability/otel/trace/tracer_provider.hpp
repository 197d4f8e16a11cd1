// What the observability/otel/trace/tracer_provider.hpp example leaves to the reader.
#pragma once

#include <cstdint>
#include <memory>

#include "korvel/observability/otel/trace/batch_span_processor.hpp"
#include "korvel/observability/otel/trace/span_exporter.hpp"

using korvel::observability::otel::BatchSpanProcessor;
inline std::shared_ptr<korvel::observability::otel::SpanExporter> exporter;
inline std::uint64_t now_ns = 0;
