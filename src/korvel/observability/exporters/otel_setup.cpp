#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/percent_decoding.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/http/token.hpp"
#include "korvel/logging/named_logger.hpp"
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

constexpr std::string_view HEADERS_KEY = "observability.exporters.otel.options.headers";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Headers written in the OTel text form, "name1=value1,name2=value2" (values percent-encoded).
// A line break separates headers as a comma does: text written as a YAML block ends in one, and
// holds one header per line. ValueError, naming the key but never the text (it holds
// credentials), for a piece that is no `name=value` pair: a credential that cannot be read must
// not go missing without a word.
std::vector<Header> headers_from_text(std::string_view text) {
  const auto refuse = [&](std::size_t number, std::string_view why) {
    return ValueError(fmt::format(
        "{} is text but not in the OTel text form 'name1=value1,name2=value2': header {} {}",
        HEADERS_KEY, number, why));
  };
  std::vector<Header> headers;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(",\r\n", start), text.size());
    const std::string_view piece = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? std::string_view() : trimmed(piece.substr(0, equals));
    // A name that is no header name is a credential written in another form (such as
    // "Authorization: Bearer <token>=="): it is neither sent nor named.
    if (!infrastructure::http::is_token(name)) {
      throw refuse(headers.size() + 1,
                   "has no name=value with a header name (letters, digits and "
                   "!#$%&'*+-.^_`|~)");
    }
    std::string value = host::percent_decoded(trimmed(piece.substr(equals + 1)));
    // The HTTP client refuses such a value at every export: every batch would be dropped.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw refuse(headers.size() + 1,
                   "has a value holding a line break or NUL once its escapes are decoded");
    }
    headers.emplace_back(std::string(name), std::move(value));
  }
  return headers;
}

// The headers the "otel" entry's options give: a map of names to values (each value in its
// text form), or text in the OTel text form; none when absent or null. TypeError naming the key
// for any other kind.
std::optional<std::vector<Header>> configured_headers(const ObservabilityConfig& config) {
  auto entry = config.exporters.find("otel");
  if (entry == config.exporters.end()) return std::nullopt;
  auto option = entry->second.options.find("headers");
  if (option == entry->second.options.end() || option->second.is_null()) return std::nullopt;
  const Value& given = option->second;
  if (given.is_object()) {
    std::vector<Header> headers;
    for (const auto& [name, value] : given.items())
      headers.emplace_back(name, host::str_form(value));
    return headers;
  }
  if (!given.is_string()) {
    throw TypeError(
        fmt::format("{} must be a map of header names to values, or text in the OTel text form "
                    "'name1=value1,name2=value2', got {}",
                    HEADERS_KEY, host::type_name(given)));
  }
  std::vector<Header> headers = headers_from_text(given.get_ref<const std::string&>());
  // Said once per build of the exporters: the form is honoured, and a map says the same plainly.
  // No part of the text is shown, names included: a credential can pass for a name.
  logging::get_named_logger("korvel.observability.exporters")
      ->warning(fmt::format(
          "{} is text; it was read in the OTel text form as {} header(s). A map of header "
          "names to values says the same without a second form to get wrong",
          HEADERS_KEY, headers.size()));
  return headers;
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
  std::optional<std::vector<Header>> headers = configured_headers(config);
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
