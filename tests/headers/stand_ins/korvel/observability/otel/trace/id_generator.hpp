// What the observability/otel/trace/id_generator.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/otel/trace/tracer_provider.hpp"

using korvel::observability::otel::Resource;
using korvel::observability::otel::TracerProvider;
