// Where a tracer gets the ids of the spans it starts.
//
//   auto ids = std::make_shared<RandomIdGenerator>();
//   TracerProvider provider(Resource::create({{"service.name", "shop"}}), ids);
#pragma once

#include "korvel/observability/otel/trace/span_data.hpp"

namespace korvel::observability::otel {

// Asked for a span id for every span started, and for a trace id for every root span. Called on
// the thread that starts the span.
class IdGenerator {
 public:
  virtual ~IdGenerator() = default;
  virtual TraceId generate_trace_id() = 0;
  virtual SpanId generate_span_id() = 0;
};

// Ids from the secure random generator, never zero.
class RandomIdGenerator : public IdGenerator {
 public:
  TraceId generate_trace_id() override;
  SpanId generate_span_id() override;
};

}  // namespace korvel::observability::otel
