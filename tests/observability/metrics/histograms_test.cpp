#include "korvel/observability/metrics/histograms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::observability::metrics {
namespace {

struct QuantileCase {
  std::string name;
  std::optional<std::vector<double>> bounds;
  std::vector<double> values;
  std::vector<std::pair<double, double>> quantiles;  // q -> estimate
};

TEST(Histogram, EstimatesQuantilesFromBuckets) {
  const std::vector<QuantileCase> cases = {
      {"empty", std::nullopt, {}, {{0.0, 0.0}, {0.5, 0.0}, {1.0, 0.0}}},
      {"single 3.0 interpolates inside its bucket",
       std::nullopt,
       {3.0},
       {{0.0, 2.5}, {0.5, 3.75}, {0.95, 4.875}, {0.99, 4.975}, {1.0, 5.0}}},
      {"single 0.5 uses the minimum as the lower edge of bucket 0",
       std::nullopt,
       {0.5},
       {{0.0, 0.5}, {0.5, 0.75}, {1.0, 1.0}}},
      {"single negative value", std::nullopt, {-3.0}, {{0.0, -3.0}, {0.5, -1.0}, {1.0, 1.0}}},
      {"overflow bucket answers the maximum",
       std::nullopt,
       {20000.0},
       {{0.0, 20000.0}, {0.5, 20000.0}, {1.0, 20000.0}}},
      {"one value per bucket",
       std::vector<double>{10, 20, 30},
       {5, 15, 25, 35},
       {{0.0, 5.0}, {0.25, 10.0}, {0.5, 20.0}, {0.75, 30.0}, {0.95, 35.0}, {0.99, 35.0}}},
      {"empty buckets are skipped, lower edge is the previous bound",
       std::vector<double>{10, 20, 30},
       {5, 25},
       {{0.75, 25.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Histogram histogram("h", c.bounds);
    for (double v : c.values) histogram.record(v);
    for (const auto& [q, expected] : c.quantiles) {
      SCOPED_TRACE("q=" + std::to_string(q));
      EXPECT_DOUBLE_EQ(histogram.percentile(q), expected);
    }
  }
}

TEST(Histogram, CountsAValueEqualToABoundInThatBoundsBucket) {
  Histogram histogram("h");
  histogram.record(5.0);
  histogram.record(20000.0);
  const auto& counts = histogram.bucket_counts();
  ASSERT_EQ(counts.size(), 14u);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(counts[13], 1);
  EXPECT_EQ(histogram.count(), 2);
  EXPECT_EQ(histogram.value(), 20005.0);
}

TEST(Histogram, RefusesBadBoundsAndQuantiles) {
  const std::vector<std::pair<std::vector<double>, std::string>> bad_bounds = {
      {{}, "bounds must be non-empty"},
      {{1, 1, 2}, "bounds must be strictly increasing"},
      {{2, 1}, "bounds must be strictly increasing"},
      {{1, std::nan(""), 0.5}, "bounds must not be NaN"},
      {{1, 2, std::nan("")}, "bounds must not be NaN"},
      {{std::nan("")}, "bounds must not be NaN"},
  };
  for (const auto& [bounds, message] : bad_bounds) {
    SCOPED_TRACE(message);
    try {
      Histogram histogram("h", bounds);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_EQ(Histogram("h", std::vector<double>{10}).bucket_counts().size(), 2u);

  Histogram empty("h");
  const std::vector<std::pair<double, std::string>> bad_q = {
      {1.5, "q must be in [0, 1], got 1.5"},
      {-0.1, "q must be in [0, 1], got -0.1"},
      {2.0, "q must be in [0, 1], got 2.0"},
      {std::numeric_limits<double>::quiet_NaN(), "q must be in [0, 1], got nan"},
  };
  for (const auto& [q, message] : bad_q) {
    SCOPED_TRACE(message);
    try {
      empty.percentile(q);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(Histogram, ReadOutsCarryAverageOrSumAndNeverAlias) {
  std::vector<double> bounds{10, 20, 30};
  Histogram histogram("latency", bounds);
  bounds[0] = 99;  // the caller's sequence no longer reaches the histogram
  for (double v : {5.0, 15.0, 25.0, 35.0}) histogram.record(v);
  histogram.record(0.0, {{"route", "a"}, {"zone", "x"}});
  histogram.record(0.0, {{"route", "b"}});
  histogram.record(0.0, {});

  const Metric metric = histogram.get_metric();
  EXPECT_DOUBLE_EQ(metric.value, 80.0 / 7.0);
  EXPECT_EQ(metric.unit, "ms");
  EXPECT_FALSE(metric.description);
  EXPECT_EQ(metric.labels, (Labels{{"route", "b"}, {"zone", "x"}}));

  MetricPoint point = histogram.get_metric_point();
  EXPECT_EQ(point.type, MetricType::HISTOGRAM);
  EXPECT_EQ(point.value, 80.0);
  EXPECT_EQ(point.bucket_bounds, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(point.bucket_counts, (std::vector<long long>{4, 1, 1, 1}));
  ASSERT_TRUE(point.quantile_values);
  EXPECT_EQ(point.quantile_values->keys(), (std::vector<double>{0.5, 0.95, 0.99}));
  EXPECT_DOUBLE_EQ(point.quantile_values->at(0.5), histogram.p50());

  point.labels.insert_or_assign("route", "changed");
  point.bucket_counts->at(0) = 0;
  EXPECT_EQ(histogram.get_metric_point().labels.at("route"), "b");
  EXPECT_EQ(histogram.bucket_counts()[0], 4);
}

TEST(Histogram, NewHistogramReadsZero) {
  Histogram histogram("h");
  EXPECT_EQ(histogram.average(), 0.0);
  EXPECT_EQ(histogram.p99(), 0.0);
  const MetricPoint point = histogram.get_metric_point();
  EXPECT_EQ(point.bucket_bounds->size(), 13u);
  EXPECT_EQ(*point.bucket_counts, std::vector<long long>(14, 0));
  EXPECT_EQ(histogram.get_metric().value, 0.0);
}

}  // namespace
}  // namespace korvel::observability::metrics
