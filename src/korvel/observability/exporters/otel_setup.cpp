#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/observability/exporters/otel.hpp"

namespace korvel::observability::exporters {
namespace {

std::string with_suffix(const std::string& base, std::string_view suffix) {
  if (base.size() >= suffix.size() &&
      base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return base;
  }
  return base + std::string(suffix);
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> resolve_endpoints(
    const ObservabilityConfig& config) {
  std::optional<std::string> base;
  auto entry = config.exporters.find("otel");
  if (entry != config.exporters.end() && entry->second.endpoint &&
      !entry->second.endpoint->empty()) {
    base = entry->second.endpoint;
  } else if (config.otel_endpoint && !config.otel_endpoint->empty()) {
    base = config.otel_endpoint;
  }
  if (!base) return {std::nullopt, std::nullopt};
  while (!base->empty() && base->back() == '/') base->pop_back();
  return {with_suffix(*base, "/v1/traces"), with_suffix(*base, "/v1/metrics")};
}

std::pair<std::shared_ptr<OTelTraceExporter>, std::shared_ptr<OTelMetricsExporter>>
create_otel_exporters(const ObservabilityConfig& config) {
  if (!OTEL_AVAILABLE) {
    throw RuntimeError("Observability config requests the OTel exporter but " +
                       std::string(OTEL_INSTALL_HINT));
  }
  std::optional<std::vector<Header>> headers;
  auto entry = config.exporters.find("otel");
  if (entry != config.exporters.end()) {
    auto option = entry->second.options.find("headers");
    if (option != entry->second.options.end() && option->second.is_object()) {
      headers.emplace();
      for (const auto& [name, value] : option->second.items()) {
        headers->emplace_back(name, host::str_form(value));
      }
    }
  }
  auto [traces, metrics] = resolve_endpoints(config);
  auto trace_exporter = std::make_shared<OTelTraceExporter>(
      config.otel_name, OTelTraceExporterOptions{.endpoint = traces, .headers = headers});
  auto metrics_exporter = std::make_shared<OTelMetricsExporter>(
      config.otel_name,
      OTelMetricsExporterOptions{
          .endpoint = metrics, .headers = headers, .export_interval_ms = config.metrics_interval});
  return {trace_exporter, metrics_exporter};
}

}  // namespace korvel::observability::exporters
