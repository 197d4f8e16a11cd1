// What the observability/collector.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/observability/exporters/console.hpp"
#include "korvel/observability/tracing/span.hpp"

using korvel::observability::exporters::ConsoleExporter;
extern std::shared_ptr<korvel::observability::tracing::Span> span;
