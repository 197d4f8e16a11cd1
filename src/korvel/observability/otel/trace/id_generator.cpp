#include "korvel/observability/otel/trace/id_generator.hpp"

#include "korvel/host/ids.hpp"

namespace korvel::observability::otel {
namespace {

template <class T>
T random_nonzero() {
  for (;;) {
    auto bytes = host::random_bytes(sizeof(T));
    T value = 0;
    for (auto byte : bytes) value = (value << 8) | byte;
    if (value != 0) return value;
  }
}

}  // namespace

TraceId RandomIdGenerator::generate_trace_id() { return random_nonzero<TraceId>(); }
SpanId RandomIdGenerator::generate_span_id() { return random_nonzero<SpanId>(); }

}  // namespace korvel::observability::otel
