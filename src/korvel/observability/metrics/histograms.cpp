#include "korvel/observability/metrics/histograms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/observability/metrics/internal/reading.hpp"
#include "korvel/observability/utils/time_utils.hpp"

namespace korvel::observability::metrics {

namespace {

std::vector<double> checked_bounds(std::optional<std::vector<double>> bounds) {
  std::vector<double> copy =
      bounds ? std::move(*bounds)
             : std::vector<double>(DEFAULT_BUCKET_BOUNDS.begin(), DEFAULT_BUCKET_BOUNDS.end());
  if (copy.empty()) throw ValueError("bounds must be non-empty");
  // NaN is unordered: it would pass the test below and leave no bucket it belongs to.
  if (std::any_of(copy.begin(), copy.end(), [](double bound) { return std::isnan(bound); })) {
    throw ValueError("bounds must not be NaN");
  }
  for (std::size_t i = 0; i + 1 < copy.size(); ++i) {
    if (copy[i] >= copy[i + 1]) throw ValueError("bounds must be strictly increasing");
  }
  return copy;
}

}  // namespace

Histogram::Histogram(std::string name, std::optional<std::vector<double>> bounds)
    : name_(std::move(name)), bounds_(checked_bounds(std::move(bounds))) {
  bucket_counts_.assign(bounds_.size() + 1, 0);
}

void Histogram::record(double value) {
  value_ += value;
  ++count_;
  const auto index = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  ++bucket_counts_[static_cast<std::size_t>(index)];
  min_ = min_ ? std::min(*min_, value) : value;
  max_ = max_ ? std::max(*max_, value) : value;
}

void Histogram::record(double value, const Labels& labels) {
  internal::merge_labels(labels_, labels);
  record(value);
}

double Histogram::average() const {
  return count_ == 0 ? 0.0 : value_ / static_cast<double>(count_);
}

double Histogram::percentile(double q) const {
  if (!(q >= 0.0 && q <= 1.0)) {
    throw ValueError(fmt::format("q must be in [0, 1], got {}", host::repr_float(q)));
  }
  if (count_ == 0) return 0.0;
  return percentile_from_buckets(q);
}

double Histogram::percentile_from_buckets(double q) const {
  const double rank = q * static_cast<double>(count_);
  long long cumulative = 0;
  const std::size_t overflow = bounds_.size();
  for (std::size_t i = 0; i < bucket_counts_.size(); ++i) {
    const long long in_bucket = bucket_counts_[i];
    if (in_bucket == 0) continue;
    const long long prev_cumulative = cumulative;
    cumulative += in_bucket;
    if (static_cast<double>(cumulative) < rank) continue;
    if (i == overflow) return max_.value_or(bounds_.back());
    const double upper = bounds_[i];
    const double lower = i == 0 ? min_.value_or(0.0) : bounds_[i - 1];
    const double fraction =
        (rank - static_cast<double>(prev_cumulative)) / static_cast<double>(in_bucket);
    return lower + (upper - lower) * fraction;
  }
  return max_.value_or(0.0);
}

Metric Histogram::get_metric() const { return internal::reading(name_, average(), labels_, "ms"); }

MetricPoint Histogram::get_metric_point() const {
  MetricPoint point{.name = name_,
                    .type = MetricType::HISTOGRAM,
                    .value = value_,
                    .timestamp = utils::now_utc(),
                    .labels = labels_,
                    .bucket_bounds = bounds_,
                    .bucket_counts = bucket_counts_};
  point.quantile_values.emplace();
  point.quantile_values->insert_or_assign(0.5, p50());
  point.quantile_values->insert_or_assign(0.95, p95());
  point.quantile_values->insert_or_assign(0.99, p99());
  return point;
}

}  // namespace korvel::observability::metrics
