#include "korvel/observability/exporters/console.hpp"

#include <initializer_list>
#include <iostream>
#include <string_view>

#include "korvel/host/enum.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/redaction.hpp"

namespace korvel::observability::exporters {

namespace {

// One indented ASCII JSON document per record, each followed by a line break.
void write_documents(const auto& batch, const auto& fields_of) {
  for (const auto& item : batch) {
    std::cout << host::json_dumps(fields_of(item), {.indent = 2}) << '\n';
  }
}

// Attributes, values and metadata are whatever callers put there, secrets and error texts
// included: they are shown redacted. The declared fields around them are shown as they are.
Value with_free_form_redacted(Value fields, std::initializer_list<std::string_view> free_form) {
  for (std::string_view name : free_form) {
    if (const auto found = fields.find(name); found != fields.end()) {
      *found = logging::redact_field(name, std::move(*found));
    }
  }
  return fields;
}

}  // namespace

namespace internal {

Value metric_point_fields(const metrics::MetricPoint& point) {
  // The quantiles are keyed by floats, which a record's map form does not take: each key is
  // written as the JSON writer writes that float.
  Value quantiles;
  if (point.quantile_values) {
    quantiles = Value::object();
    for (const auto& [q, value] : *point.quantile_values) quantiles[host::json_dumps(q)] = value;
  }
  return Value{{"name", point.name},
               {"type", to_string(point.type)},
               {"value", point.value},
               {"timestamp", point.timestamp.isoformat()},
               {"labels", host::to_value(point.labels)},
               {"bucket_bounds", host::to_value(point.bucket_bounds)},
               {"bucket_counts", host::to_value(point.bucket_counts)},
               {"quantile_values", std::move(quantiles)}};
}

}  // namespace internal

void ConsoleExporter::export_(const tracing::SpanBatch& spans) {
  write_documents(spans, [](const auto& span) {
    return with_free_form_redacted(host::to_value(*span),
                                   {"status_message", "attributes", "events"});
  });
}

void ConsoleExporter::export_(const std::vector<metrics::MetricPoint>& metrics) {
  write_documents(metrics, internal::metric_point_fields);
}

void ConsoleExporter::export_(const audit::AuditBatch& events) {
  write_documents(events, [](const auto& event) {
    return with_free_form_redacted(host::to_value(*event), {"old_value", "new_value", "metadata"});
  });
}

}  // namespace korvel::observability::exporters
