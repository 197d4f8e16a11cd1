#include "korvel/observability/exporters/console.hpp"

#include <cmath>
#include <iostream>

#include "korvel/host/enum.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"

namespace korvel::observability::exporters {

namespace {

Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

Value optional_time(const std::optional<host::Timestamp>& time) {
  return time ? Value(time->isoformat()) : Value();
}

template <class T>
Value optional_number(const std::optional<T>& number) {
  return number ? Value(*number) : Value();
}

// A float map key as the JSON writer names it: repr form, or the NaN/Infinity tokens.
std::string float_key(double key) {
  if (std::isnan(key)) return "NaN";
  if (std::isinf(key)) return key > 0 ? "Infinity" : "-Infinity";
  return host::repr_float(key);
}

void write_documents(const auto& batch, const auto& fields_of) {
  for (const auto& item : batch) {
    std::cout << internal::console_document(fields_of(item)) << '\n';
  }
}

}  // namespace

namespace internal {

Value span_fields(const tracing::Span& span) {
  Value events = Value::array();
  for (const auto& event : span.events) {
    events.push_back(Value{{"name", event.name},
                           {"timestamp", event.timestamp.isoformat()},
                           {"attributes", event.attributes}});
  }
  return Value{{"trace_id", span.trace_id},
               {"span_id", span.span_id},
               {"parent_span_id", optional_text(span.parent_span_id)},
               {"name", span.name},
               {"kind", to_string(span.kind)},
               {"start", span.start.isoformat()},
               {"end", optional_time(span.end)},
               {"duration", optional_number(span.duration)},
               {"status", to_string(span.status)},
               {"status_message", optional_text(span.status_message)},
               {"attributes", span.attributes},
               {"events", std::move(events)},
               {"provider", optional_text(span.provider)},
               {"model", optional_text(span.model)},
               {"token_input", optional_number(span.token_input)},
               {"token_output", optional_number(span.token_output)},
               {"tool_name", optional_text(span.tool_name)},
               {"operation", optional_text(span.operation)}};
}

Value metric_point_fields(const metrics::MetricPoint& point) {
  Value labels = Value::object();
  for (const auto& [key, value] : point.labels) labels[key] = value;
  Value quantiles;
  if (point.quantile_values) {
    quantiles = Value::object();
    for (const auto& [q, value] : *point.quantile_values) quantiles[float_key(q)] = value;
  }
  return Value{{"name", point.name},
               {"type", to_string(point.type)},
               {"value", point.value},
               {"timestamp", point.timestamp.isoformat()},
               {"labels", std::move(labels)},
               {"bucket_bounds", point.bucket_bounds ? Value(*point.bucket_bounds) : Value()},
               {"bucket_counts", point.bucket_counts ? Value(*point.bucket_counts) : Value()},
               {"quantile_values", std::move(quantiles)}};
}

Value audit_event_fields(const audit::AuditEvent& event) {
  return Value{{"event_id", event.event_id},
               {"event_type", event.event_type},
               {"timestamp", event.timestamp.isoformat()},
               {"actor_id", optional_text(event.actor_id)},
               {"actor_type", optional_text(event.actor_type)},
               {"target_type", optional_text(event.target_type)},
               {"target_id", optional_text(event.target_id)},
               {"action", event.action},
               {"old_value", event.old_value},
               {"new_value", event.new_value},
               {"trace_id", optional_text(event.trace_id)},
               {"request_id", optional_text(event.request_id)},
               {"conversation_id", optional_text(event.conversation_id)},
               {"session_id", optional_text(event.session_id)},
               {"ip_address", optional_text(event.ip_address)},
               {"user_agent", optional_text(event.user_agent)},
               {"metadata", event.metadata},
               {"checksum", optional_text(event.checksum)}};
}

std::string console_document(const Value& fields) {
  return host::json_dumps(fields, {.indent = 2});
}

}  // namespace internal

void ConsoleExporter::export_(const tracing::SpanBatch& spans) {
  write_documents(spans, [](const auto& span) { return internal::span_fields(*span); });
}

void ConsoleExporter::export_(const std::vector<metrics::MetricPoint>& metrics) {
  write_documents(metrics, internal::metric_point_fields);
}

void ConsoleExporter::export_(const audit::AuditBatch& events) {
  write_documents(events, [](const auto& event) { return internal::audit_event_fields(*event); });
}

}  // namespace korvel::observability::exporters
