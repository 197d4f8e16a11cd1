#include "korvel/observability/otel/otlp/trace_encoder.hpp"

#include "korvel/observability/otel/otlp/protobuf_writer.hpp"

namespace korvel::observability::otel::internal {
namespace {

// Field numbers of the OTLP trace messages.
namespace request_fields {
constexpr std::uint32_t RESOURCE_SPANS = 1;
}
namespace resource_spans_fields {
constexpr std::uint32_t RESOURCE = 1;
constexpr std::uint32_t SCOPE_SPANS = 2;
}  // namespace resource_spans_fields
namespace scope_spans_fields {
constexpr std::uint32_t SCOPE = 1;
constexpr std::uint32_t SPANS = 2;
}  // namespace scope_spans_fields
namespace span_fields {
constexpr std::uint32_t TRACE_ID = 1;
constexpr std::uint32_t SPAN_ID = 2;
constexpr std::uint32_t PARENT_SPAN_ID = 4;
constexpr std::uint32_t NAME = 5;
constexpr std::uint32_t KIND = 6;
constexpr std::uint32_t START_TIME_UNIX_NANO = 7;
constexpr std::uint32_t END_TIME_UNIX_NANO = 8;
constexpr std::uint32_t ATTRIBUTES = 9;
constexpr std::uint32_t EVENTS = 11;
constexpr std::uint32_t STATUS = 15;
constexpr std::uint32_t FLAGS = 16;
}  // namespace span_fields
namespace event_fields {
constexpr std::uint32_t TIME_UNIX_NANO = 1;
constexpr std::uint32_t NAME = 2;
constexpr std::uint32_t ATTRIBUTES = 3;
}  // namespace event_fields
namespace status_fields {
constexpr std::uint32_t MESSAGE = 2;
constexpr std::uint32_t CODE = 3;
}  // namespace status_fields
namespace common_fields {
constexpr std::uint32_t RESOURCE_ATTRIBUTES = 1;
constexpr std::uint32_t SCOPE_NAME = 1;
constexpr std::uint32_t KEY_VALUE_KEY = 1;
constexpr std::uint32_t KEY_VALUE_VALUE = 2;
constexpr std::uint32_t ANY_STRING = 1;
constexpr std::uint32_t ANY_BOOL = 2;
constexpr std::uint32_t ANY_INT = 3;
constexpr std::uint32_t ANY_DOUBLE = 4;
constexpr std::uint32_t ANY_ARRAY = 5;
constexpr std::uint32_t ARRAY_VALUES = 1;
}  // namespace common_fields

// The sampled bit and the "parent is not remote" knowledge bit of the span flags.
constexpr std::uint32_t SPAN_FLAGS_CONTEXT_HAS_IS_REMOTE = 0x100;

void write_any_value(ProtobufWriter& out, std::uint32_t field, const Value& value) {
  using namespace common_fields;
  auto any = out.begin(field);
  if (value.is_string()) {
    out.string(ANY_STRING, value.get_ref<const std::string&>());
  } else if (value.is_boolean()) {
    out.varint_field(ANY_BOOL, value.get<bool>() ? 1 : 0);
  } else if (value.is_number_float()) {
    out.double_field(ANY_DOUBLE, value.get<double>());
  } else if (value.is_number_unsigned()) {
    out.varint_field(ANY_INT, value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out.varint_field(ANY_INT, static_cast<std::uint64_t>(value.get<std::int64_t>()));
  } else if (value.is_array()) {
    auto array = out.begin(ANY_ARRAY);
    for (const auto& element : value) write_any_value(out, ARRAY_VALUES, element);
    out.end(array);
  }
  out.end(any);
}

std::string id_bytes(TraceId id) {
  std::string bytes(16, '\0');
  for (int i = 15; i >= 0; --i) {
    bytes[i] = static_cast<char>(id & 0xff);
    id >>= 8;
  }
  return bytes;
}

std::string id_bytes(SpanId id) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<char>(id & 0xff);
    id >>= 8;
  }
  return bytes;
}

void write_span(ProtobufWriter& out, const SpanData& span) {
  using namespace span_fields;
  auto message = out.begin(scope_spans_fields::SPANS);
  out.bytes(TRACE_ID, id_bytes(span.context.trace_id));
  out.bytes(SPAN_ID, id_bytes(span.context.span_id));
  if (span.parent_span_id != 0) out.bytes(PARENT_SPAN_ID, id_bytes(span.parent_span_id));
  out.string(NAME, span.name);
  out.varint_field(KIND, static_cast<std::uint64_t>(span.kind));
  out.fixed64(START_TIME_UNIX_NANO, static_cast<std::uint64_t>(span.start_ns));
  out.fixed64(END_TIME_UNIX_NANO, static_cast<std::uint64_t>(span.end_ns));
  write_attributes(out, ATTRIBUTES, span.attributes);
  for (const auto& event : span.events) {
    auto e = out.begin(EVENTS);
    out.fixed64(event_fields::TIME_UNIX_NANO, static_cast<std::uint64_t>(event.time_ns));
    out.string(event_fields::NAME, event.name);
    write_attributes(out, event_fields::ATTRIBUTES, event.attributes);
    out.end(e);
  }
  auto status = out.begin(STATUS);
  if (!span.status_description.empty()) {
    out.string(status_fields::MESSAGE, span.status_description);
  }
  if (span.status != StatusCode::UNSET) {
    out.varint_field(status_fields::CODE, static_cast<std::uint64_t>(span.status));
  }
  out.end(status);
  out.fixed32(FLAGS, span.context.trace_flags | SPAN_FLAGS_CONTEXT_HAS_IS_REMOTE);
  out.end(message);
}

}  // namespace

void write_attributes(ProtobufWriter& out, std::uint32_t field, const Attributes& attributes) {
  for (const auto& [key, value] : attributes) {
    auto pair = out.begin(field);
    out.string(common_fields::KEY_VALUE_KEY, key);
    write_any_value(out, common_fields::KEY_VALUE_VALUE, value);
    out.end(pair);
  }
}

void write_resource(ProtobufWriter& out, std::uint32_t field, const Resource& resource) {
  auto message = out.begin(field);
  write_attributes(out, common_fields::RESOURCE_ATTRIBUTES, resource.attributes);
  out.end(message);
}

void write_scope(ProtobufWriter& out, std::uint32_t field, const std::string& name) {
  auto message = out.begin(field);
  out.string(common_fields::SCOPE_NAME, name);
  out.end(message);
}

std::string encode_trace_request(const std::vector<SpanData>& spans) {
  static const Resource empty;
  const Resource& resource =
      spans.empty() || !spans.front().resource ? empty : *spans.front().resource;
  ProtobufWriter out;
  out.reserve(64 + spans.size() * 256);
  auto resource_spans = out.begin(request_fields::RESOURCE_SPANS);
  write_resource(out, resource_spans_fields::RESOURCE, resource);
  std::vector<bool> written(spans.size(), false);
  for (std::size_t first = 0; first < spans.size(); ++first) {
    if (written[first]) continue;
    const std::string& scope = spans[first].scope;
    auto scope_spans = out.begin(resource_spans_fields::SCOPE_SPANS);
    write_scope(out, scope_spans_fields::SCOPE, scope);
    for (std::size_t i = first; i < spans.size(); ++i) {
      if (written[i] || spans[i].scope != scope) continue;
      write_span(out, spans[i]);
      written[i] = true;
    }
    out.end(scope_spans);
  }
  out.end(resource_spans);
  return out.take();
}

}  // namespace korvel::observability::otel::internal
