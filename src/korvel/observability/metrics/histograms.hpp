// A bucketed histogram with interpolated quantiles.
//
// Recorded values are sorted into fixed buckets given by their inclusive upper bounds (plus one
// overflow bucket); the count, sum, smallest and largest value are kept, the values themselves
// are not. Quantiles are estimated from the bucket counts by linear interpolation inside the
// bucket where the quantile falls. The default bounds suit durations in milliseconds.
//
//   Histogram latency("knowledge.retrieval.latency");
//   latency.record(12.5);
//   double p95 = latency.p95();
//   MetricPoint point = latency.get_metric_point();   // sum, buckets, quantiles 0.5/0.95/0.99
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "korvel/observability/metrics/base.hpp"

namespace korvel::observability::metrics {

// 1, 2.5 and 5 of every decade from 1 to 10000.
inline constexpr std::array<double, 13> DEFAULT_BUCKET_BOUNDS = {
    1.0, 2.5, 5.0, 10.0, 25.0, 50.0, 100.0, 250.0, 500.0, 1000.0, 2500.0, 5000.0, 10000.0};

// One series of observed values. Memory is fixed by the bounds; `record` is one binary search
// plus constant work. Not thread-safe.
class Histogram {
 public:
  // Copies `bounds` (default: DEFAULT_BUCKET_BOUNDS). Raises ValueError "bounds must be
  // non-empty", "bounds must not be NaN" or "bounds must be strictly increasing".
  explicit Histogram(std::string name, std::optional<std::vector<double>> bounds = std::nullopt);

  const std::string& name() const noexcept { return name_; }
  // The sum of the recorded values.
  double value() const noexcept { return value_; }
  long long count() const noexcept { return count_; }
  const std::vector<double>& bounds() const noexcept { return bounds_; }
  // Count per bucket; bucket i holds bounds[i-1] < v <= bounds[i], the last one v > bounds.back().
  const std::vector<long long>& bucket_counts() const noexcept { return bucket_counts_; }

  // Adds one observation; non-empty `labels` are merged into the single label map and do not
  // split the counts.
  void record(double value);
  void record(double value, const Labels& labels);

  // Sum over count; 0.0 when empty.
  double average() const;
  // The bucket estimate of quantile `q`; 0.0 when empty. Raises ValueError
  // "q must be in [0, 1], got <q>" for q outside [0, 1] or NaN, also when empty.
  double percentile(double q) const;
  double p50() const { return percentile(0.5); }
  double p95() const { return percentile(0.95); }
  double p99() const { return percentile(0.99); }

  // The average as a reading with unit "ms", stamped now.
  Metric get_metric() const;
  // A HISTOGRAM point carrying the sum, the bounds, the bucket counts and p50/p95/p99.
  MetricPoint get_metric_point() const;

 private:
  double percentile_from_buckets(double q) const;

  std::string name_;
  double value_ = 0.0;
  long long count_ = 0;
  Labels labels_;
  std::vector<double> bounds_;
  std::vector<long long> bucket_counts_;
  std::optional<double> min_;
  std::optional<double> max_;
};

}  // namespace korvel::observability::metrics
