// What the observability/exporters/base.hpp example leaves to the reader.
#pragma once

#include "korvel/observability/tracing/span.hpp"

void print(const korvel::observability::tracing::SpanBatch& spans);
