// The vocabulary of metric data.
//
// A `Metric` is one raw reading as an instrument or a timing function produces it; a
// `MetricPoint` is the form in which metric data travel from the collector to the exporters,
// with the bucket layout and quantiles when it comes from a histogram.
//
//   Metric reading{.name = "request.duration_ms", .value = 12.5, .timestamp = now_utc(),
//                  .unit = "ms"};
//   MetricPoint point = metric_to_point(reading, MetricType::HISTOGRAM);
#pragma once

#include <boost/describe.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/timestamp.hpp"

namespace korvel::observability::metrics {

// The dimensions of a reading: label name to label value, in insertion order.
using Labels = OrderedMap<std::string, std::string>;

// Hashes a quantile by its value; the two zeros, equal as keys, hash alike.
struct QuantileHash {
  std::size_t operator()(double quantile) const noexcept {
    return quantile == 0.0 ? 0 : static_cast<std::size_t>(std::bit_cast<std::uint64_t>(quantile));
  }
};
// Quantile (a fraction in [0, 1]) to the value there, in insertion order.
using Quantiles = OrderedMap<double, double, QuantileHash>;

// The kind of a point; written out as "counter", "gauge", "histogram" or "summary".
enum class MetricType { COUNTER, GAUGE, HISTOGRAM, SUMMARY };
BOOST_DESCRIBE_ENUM(MetricType, COUNTER, GAUGE, HISTOGRAM, SUMMARY)

// One raw reading. A plain record; nothing is validated.
struct Metric {
  std::string name{};
  double value = 0.0;
  host::Timestamp timestamp{};
  Labels labels{};
  std::optional<std::string> unit{};
  std::optional<std::string> description{};

  bool operator==(const Metric&) const = default;
};
BOOST_DESCRIBE_STRUCT(Metric, (), (name, value, timestamp, labels, unit, description))

// One exported value. Only histograms fill the bucket fields and the quantiles (quantile as a
// fraction in [0, 1] to the value there); elsewhere they stay absent, not empty.
struct MetricPoint {
  std::string name{};
  MetricType type = MetricType::GAUGE;
  double value = 0.0;
  host::Timestamp timestamp{};
  Labels labels{};
  std::optional<std::vector<double>> bucket_bounds{};
  std::optional<std::vector<long long>> bucket_counts{};
  std::optional<Quantiles> quantile_values{};

  bool operator==(const MetricPoint&) const = default;
};
BOOST_DESCRIBE_STRUCT(MetricPoint, (),
                      (name, type, value, timestamp, labels, bucket_bounds, bucket_counts,
                       quantile_values))

}  // namespace korvel::observability::metrics
