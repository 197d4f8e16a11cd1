// What a metric reader collects: per instrument, one point per attribute set, with cumulative
// sums, histograms over fixed bounds (count, sum, min, max) and gauge observations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/observability/otel/attributes.hpp"

namespace korvel::observability::otel {

struct Resource;

enum class InstrumentKind { COUNTER, HISTOGRAM, GAUGE };

// 0, 5, 10, 25, 50, 75, 100, 250, 500, 750, 1000, 2500, 5000, 7500, 10000.
const std::vector<double>& default_histogram_bounds();

struct NumberPoint {
  Attributes attributes{};
  double value = 0;
};

struct HistogramPoint {
  Attributes attributes{};
  std::uint64_t count = 0;
  double sum = 0;
  double min = 0;
  double max = 0;
  std::vector<std::uint64_t> bucket_counts{};  // one more than the bounds
};

struct MetricData {
  std::string name{};
  std::string description{};
  std::string unit{};
  InstrumentKind kind = InstrumentKind::COUNTER;
  std::int64_t start_ns = 0;
  std::int64_t time_ns = 0;
  std::vector<NumberPoint> numbers{};        // counters and gauges
  std::vector<HistogramPoint> histograms{};  // histograms
  std::vector<double> bounds{};              // histograms
};

struct MetricsData {
  std::shared_ptr<const Resource> resource{};
  std::string scope{};
  std::vector<MetricData> metrics{};
};

}  // namespace korvel::observability::otel
