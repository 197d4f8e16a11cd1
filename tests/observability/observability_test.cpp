// The one-include header publishes the names host code uses most.
#include "korvel/observability/observability.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ObservabilityInclude, TurnsAReadingIntoAPoint) {
  using namespace korvel::observability;
  const MetricPoint point =
      metric_to_point({.name = "job.duration_ms", .value = 12.5}, MetricType::HISTOGRAM);
  EXPECT_EQ(point.name, "job.duration_ms");
  EXPECT_EQ(point.type, MetricType::HISTOGRAM);
  EXPECT_EQ(point.value, 12.5);
}

}  // namespace
