// The observability settings: the `observability` section of the configuration.
//
// Both records are validated records: built from a `Value` map with `validate<T>`, absent fields
// take their defaults, keys that name no field are dropped without a message, and a value of the
// wrong kind (or an exporter entry without `type`) fails the build. `to_value` writes a record
// out as a map from which `validate` builds an equal record again.
//
//   auto settings = korvel::validate<ObservabilityConfig>(Value{
//       {"middleware_enabled", true},
//       {"exporters", {{"otel", {{"type", "otlp"}, {"endpoint", "http://127.0.0.1:4318"}}}}}});
//   settings.exporters.at("otel").enabled;   // true
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/host/value.hpp"

namespace korvel::observability {

// One named exporter entry. Only the entry "otel" is read: `enabled` says whether the OTLP
// exporters are registered, `endpoint` (when non-empty) is the receiver's base address, and
// `options["headers"]` (when a map) the request headers of every export. `type` is required and
// read by nothing.
struct ExporterConfig {
  std::string type{};
  bool enabled = true;
  std::optional<std::string> endpoint{};
  host::OrderedMap<std::string, Value> options{};

  static constexpr host::FieldRule field_rules[] = {{.field = "type", .required = true}};
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(ExporterConfig, (), (type, enabled, endpoint, options))
KORVEL_RECORD_EQUALITY(ExporterConfig)

// The observability settings group. `enabled` is the master switch of exporter registration and
// memory metrics; `metrics_enabled` also gates memory metrics; `metrics_interval` is the OTLP
// metric export period in milliseconds; `middleware_enabled` adds the request middleware;
// `otel_endpoint` is the fallback receiver address and `otel_name` the reported service name.
// `tracing_enabled`, `sampling_rate`, `audit_enabled` and `audit_retention_days` are kept but
// read by nothing.
struct ObservabilityConfig {
  bool enabled = true;
  bool tracing_enabled = true;
  double sampling_rate = 1.0;
  bool metrics_enabled = true;
  std::int64_t metrics_interval = 10000;
  bool audit_enabled = true;
  std::int64_t audit_retention_days = 90;
  bool middleware_enabled = false;
  host::OrderedMap<std::string, ExporterConfig> exporters{};
  std::optional<std::string> otel_endpoint{};
  std::string otel_name = "korvel";

  bool operator==(const ObservabilityConfig&) const = default;

  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(ObservabilityConfig, (),
                      (enabled, tracing_enabled, sampling_rate, metrics_enabled, metrics_interval,
                       audit_enabled, audit_retention_days, middleware_enabled, exporters,
                       otel_endpoint, otel_name))

}  // namespace korvel::observability
