#include "korvel/observability/otel/otlp/metrics_encoder.hpp"

#include <bit>

#include "korvel/observability/otel/otlp/protobuf_writer.hpp"
#include "korvel/observability/otel/otlp/trace_encoder.hpp"

namespace korvel::observability::otel::internal {
namespace {

// Field numbers of the OTLP metrics messages.
constexpr std::uint32_t REQUEST_RESOURCE_METRICS = 1;
constexpr std::uint32_t RESOURCE_METRICS_RESOURCE = 1;
constexpr std::uint32_t RESOURCE_METRICS_SCOPE_METRICS = 2;
constexpr std::uint32_t SCOPE_METRICS_SCOPE = 1;
constexpr std::uint32_t SCOPE_METRICS_METRICS = 2;
constexpr std::uint32_t METRIC_NAME = 1;
constexpr std::uint32_t METRIC_DESCRIPTION = 2;
constexpr std::uint32_t METRIC_UNIT = 3;
constexpr std::uint32_t METRIC_GAUGE = 5;
constexpr std::uint32_t METRIC_SUM = 7;
constexpr std::uint32_t METRIC_HISTOGRAM = 9;
constexpr std::uint32_t DATA_POINTS = 1;
constexpr std::uint32_t SUM_AGGREGATION_TEMPORALITY = 2;
constexpr std::uint32_t SUM_IS_MONOTONIC = 3;
constexpr std::uint32_t HISTOGRAM_AGGREGATION_TEMPORALITY = 2;
constexpr std::uint32_t NUMBER_START_TIME = 2;
constexpr std::uint32_t NUMBER_TIME = 3;
constexpr std::uint32_t NUMBER_AS_DOUBLE = 4;
constexpr std::uint32_t NUMBER_ATTRIBUTES = 7;
constexpr std::uint32_t HISTOGRAM_START_TIME = 2;
constexpr std::uint32_t HISTOGRAM_TIME = 3;
constexpr std::uint32_t HISTOGRAM_COUNT = 4;
constexpr std::uint32_t HISTOGRAM_SUM = 5;
constexpr std::uint32_t HISTOGRAM_BUCKET_COUNTS = 6;
constexpr std::uint32_t HISTOGRAM_EXPLICIT_BOUNDS = 7;
constexpr std::uint32_t HISTOGRAM_ATTRIBUTES = 9;
constexpr std::uint32_t HISTOGRAM_MIN = 11;
constexpr std::uint32_t HISTOGRAM_MAX = 12;
constexpr std::uint64_t TEMPORALITY_CUMULATIVE = 2;

void write_numbers(ProtobufWriter& out, const MetricData& metric, bool with_start) {
  for (const auto& point : metric.numbers) {
    auto p = out.begin(DATA_POINTS);
    if (with_start) out.fixed64(NUMBER_START_TIME, static_cast<std::uint64_t>(metric.start_ns));
    out.fixed64(NUMBER_TIME, static_cast<std::uint64_t>(metric.time_ns));
    out.double_field(NUMBER_AS_DOUBLE, point.value);
    write_attributes(out, NUMBER_ATTRIBUTES, point.attributes);
    out.end(p);
  }
}

void write_histograms(ProtobufWriter& out, const MetricData& metric) {
  for (const auto& point : metric.histograms) {
    auto p = out.begin(DATA_POINTS);
    out.fixed64(HISTOGRAM_START_TIME, static_cast<std::uint64_t>(metric.start_ns));
    out.fixed64(HISTOGRAM_TIME, static_cast<std::uint64_t>(metric.time_ns));
    out.fixed64(HISTOGRAM_COUNT, point.count);
    out.double_field(HISTOGRAM_SUM, point.sum);
    auto counts = out.begin(HISTOGRAM_BUCKET_COUNTS);
    for (auto count : point.bucket_counts) out.raw_fixed64(count);
    out.end(counts);
    auto bounds = out.begin(HISTOGRAM_EXPLICIT_BOUNDS);
    for (double bound : metric.bounds) out.raw_fixed64(std::bit_cast<std::uint64_t>(bound));
    out.end(bounds);
    write_attributes(out, HISTOGRAM_ATTRIBUTES, point.attributes);
    out.double_field(HISTOGRAM_MIN, point.min);
    out.double_field(HISTOGRAM_MAX, point.max);
    out.end(p);
  }
}

}  // namespace

std::string encode_metrics_request(const MetricsData& data) {
  static const Resource empty;
  ProtobufWriter out;
  auto resource_metrics = out.begin(REQUEST_RESOURCE_METRICS);
  write_resource(out, RESOURCE_METRICS_RESOURCE, data.resource ? *data.resource : empty);
  auto scope_metrics = out.begin(RESOURCE_METRICS_SCOPE_METRICS);
  write_scope(out, SCOPE_METRICS_SCOPE, data.scope);
  for (const auto& metric : data.metrics) {
    auto m = out.begin(SCOPE_METRICS_METRICS);
    out.string(METRIC_NAME, metric.name);
    if (!metric.description.empty()) out.string(METRIC_DESCRIPTION, metric.description);
    if (!metric.unit.empty()) out.string(METRIC_UNIT, metric.unit);
    if (metric.kind == InstrumentKind::COUNTER) {
      auto sum = out.begin(METRIC_SUM);
      write_numbers(out, metric, true);
      out.varint_field(SUM_AGGREGATION_TEMPORALITY, TEMPORALITY_CUMULATIVE);
      out.varint_field(SUM_IS_MONOTONIC, 1);
      out.end(sum);
    } else if (metric.kind == InstrumentKind::HISTOGRAM) {
      auto histogram = out.begin(METRIC_HISTOGRAM);
      write_histograms(out, metric);
      out.varint_field(HISTOGRAM_AGGREGATION_TEMPORALITY, TEMPORALITY_CUMULATIVE);
      out.end(histogram);
    } else {
      auto gauge = out.begin(METRIC_GAUGE);
      write_numbers(out, metric, false);
      out.end(gauge);
    }
    out.end(m);
  }
  out.end(scope_metrics);
  out.end(resource_metrics);
  return out.take();
}

}  // namespace korvel::observability::otel::internal
