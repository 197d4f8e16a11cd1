#include "korvel/foundation/health/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::foundation::health {
namespace {

TEST(HealthReport, MovesThroughStatesWithRecordedOutcomes) {
  struct Step {
    char event;  // 'F' failure, 'S' success
    HealthState status;
    long long consecutive;
  };
  const std::vector<Step> steps = {
      {'F', HealthState::DEGRADED, 1},  {'F', HealthState::DEGRADED, 2},
      {'F', HealthState::UNHEALTHY, 3}, {'S', HealthState::HEALTHY, 0},
      {'F', HealthState::DEGRADED, 1},
  };
  HealthReport report;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].event == 'F') {
      report.record_failure("down", std::make_exception_ptr(RuntimeError("down")));
    } else {
      report.record_success();
    }
    EXPECT_EQ(report.status, steps[i].status);
    EXPECT_EQ(report.consecutive_failures, steps[i].consecutive);
  }
  EXPECT_EQ(report.total_failures, 4);
  EXPECT_EQ(report.total_successes, 1);
}

TEST(HealthReport, ScoreStepsArePlainDoubleArithmeticWithClamps) {
  HealthReport report;
  for (int i = 0; i < 3; ++i)
    report.record_failure("boom", std::make_exception_ptr(ValueError("x")));
  EXPECT_EQ(report.health_score, 0.4000000000000001);
  report.record_success();
  EXPECT_EQ(report.health_score, 0.5000000000000001);
  EXPECT_EQ(report.message, "boom");  // a success keeps the last failure's details
  EXPECT_TRUE(report.error);

  HealthReport falling;
  for (int i = 0; i < 5; ++i) falling.record_failure();
  EXPECT_EQ(falling.health_score, 5.551115123125783e-17);
  falling.record_failure();
  EXPECT_EQ(falling.health_score, 0.0);
  for (int i = 0; i < 10; ++i) falling.record_success();
  EXPECT_EQ(falling.health_score, 0.9999999999999999);
  falling.record_success();
  falling.record_success();
  EXPECT_EQ(falling.health_score, 1.0);

  report.record_failure();  // no arguments clears the last failure's details
  EXPECT_FALSE(report.message);
  EXPECT_FALSE(report.error);
}

TEST(HealthReport, ToDictHasElevenPlainEntries) {
  HealthReport report{.component_name = "store",
                      .dependencies = {{"db", HealthState::DEGRADED}},
                      .metadata = {{"shard", 3}},
                      .error = std::make_exception_ptr(RuntimeError("x")),
                      .timestamp = host::Timestamp::utc(2024, 5, 1, 12, 0, 0)};
  const Value dict = report.to_dict();
  EXPECT_EQ(dict, (Value{{"status", "unknown"},
                         {"health_score", 1.0},
                         {"component_name", "store"},
                         {"dependencies", {{"db", "degraded"}}},
                         {"latency_ms", 0.0},
                         {"consecutive_failures", 0},
                         {"total_successes", 0},
                         {"total_failures", 0},
                         {"metadata", {{"shard", 3}}},
                         {"message", nullptr},
                         {"timestamp", "2024-05-01T12:00:00+00:00"}}));
}

TEST(HealthReport, FreshReportsShareNothingAndAreStampedInUtc) {
  HealthReport a;
  HealthReport b;
  a.metadata["k"] = 1;
  a.dependencies.insert_or_assign("x", HealthState::HEALTHY);
  EXPECT_TRUE(b.metadata.empty());
  EXPECT_TRUE(b.dependencies.empty());
  EXPECT_EQ(b.status, HealthState::UNKNOWN);
  EXPECT_TRUE(b.timestamp.is_aware());
  EXPECT_EQ(to_string(HealthState::UNHEALTHY), "unhealthy");
}

}  // namespace
}  // namespace korvel::foundation::health
