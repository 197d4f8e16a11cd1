// Encodes finished spans as the binary body of an OTLP/HTTP traces request.
#pragma once

#include <string>
#include <vector>

#include "korvel/observability/otel/trace/span_data.hpp"
#include "korvel/observability/otel/trace/tracer_provider.hpp"

namespace korvel::observability::otel::internal {

class ProtobufWriter;

// One resource, one scope per tracer name (in first-seen order), the spans in order.
// The resource is that of the first span; one provider's spans share it.
std::string encode_trace_request(const std::vector<SpanData>& spans);

// Shared with the metrics encoder.
void write_attributes(ProtobufWriter& out, std::uint32_t field, const Attributes& attributes);
void write_resource(ProtobufWriter& out, std::uint32_t field, const Resource& resource);
void write_scope(ProtobufWriter& out, std::uint32_t field, const std::string& name);

}  // namespace korvel::observability::otel::internal
