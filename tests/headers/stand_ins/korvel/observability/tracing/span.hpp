// What the observability/tracing/span.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/tracing/context.hpp"

extern korvel::observability::tracing::TraceContext trace;
