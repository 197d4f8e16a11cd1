#include "korvel/observability/metrics/counters.hpp"

#include <gtest/gtest.h>

#include "korvel/observability/metrics/gauges.hpp"
#include "korvel/observability/metrics/point.hpp"

namespace korvel::observability::metrics {
namespace {

TEST(CounterAndGauge, RecordAddsOrReplacesAndMergesOneLabelMap) {
  Counter counter("c");
  Gauge gauge("g");
  for (const Labels& labels : {Labels{{"k", "first"}}, Labels{{"k", "second"}, {"extra", "x"}}}) {
    counter.record(1, labels);
    gauge.record(1, labels);
  }
  counter.record(2.5);
  gauge.record(2.5);
  EXPECT_EQ(counter.value(), 4.5);
  EXPECT_EQ(gauge.value(), 2.5);
  const Labels merged{{"k", "second"}, {"extra", "x"}};
  EXPECT_EQ(counter.get_metric().labels, merged);
  EXPECT_EQ(gauge.get_metric().labels, merged);

  counter.increment(-5);
  gauge.decrement();
  gauge.decrement(3);
  EXPECT_EQ(counter.value(), -0.5);
  EXPECT_EQ(gauge.value(), -1.5);
}

TEST(CounterAndGauge, ReadingsAreCopiesWithoutUnit) {
  Counter counter("requests");
  counter.increment();
  Metric reading = counter.get_metric();
  EXPECT_EQ(reading.name, "requests");
  EXPECT_EQ(reading.value, 1.0);
  EXPECT_FALSE(reading.unit);
  EXPECT_FALSE(reading.description);
  EXPECT_TRUE(reading.timestamp.is_aware());
  reading.labels.insert_or_assign("x", "y");
  counter.increment();
  EXPECT_TRUE(counter.get_metric().labels.empty());
  EXPECT_EQ(reading.value, 1.0);
}

TEST(MetricToPoint, CopiesTheReadingAsTheStatedKind) {
  Metric metric{.name = "request.duration_ms",
                .value = 12.5,
                .timestamp = host::Timestamp::utc(2024, 5, 1),
                .labels = {{"status", "ok"}},
                .unit = "ms",
                .description = "time"};
  MetricPoint point = metric_to_point(metric, MetricType::HISTOGRAM);
  EXPECT_EQ(point, (MetricPoint{.name = "request.duration_ms",
                                .type = MetricType::HISTOGRAM,
                                .value = 12.5,
                                .timestamp = metric.timestamp,
                                .labels = {{"status", "ok"}}}));
  EXPECT_FALSE(point.bucket_bounds || point.bucket_counts || point.quantile_values);
  point.labels.insert_or_assign("status", "error");
  EXPECT_EQ(metric.labels.at("status"), "ok");
  EXPECT_EQ(metric_to_point(metric, MetricType::COUNTER).type, MetricType::COUNTER);
}

}  // namespace
}  // namespace korvel::observability::metrics
