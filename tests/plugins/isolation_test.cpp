#include "korvel/plugins/isolation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_clock.hpp"

namespace korvel::plugins {
namespace {

using Violations = std::vector<std::string>;

TEST(ResourceMonitor, ReportsCountsStrictlyOverTheirLimits) {
  ResourceMonitor monitor;
  for (int i = 0; i < 50; ++i) monitor.track_connection("p");
  EXPECT_EQ(monitor.check_limits("p"), (ResourceCheckResult{true, {}}));
  monitor.track_connection("p");
  EXPECT_EQ(monitor.check_limits("p"), (ResourceCheckResult{false, {"connections: 51 > 50"}}));

  for (int i = 0; i < 201; ++i) monitor.track_event_handler("q");
  for (int i = 0; i < 51; ++i) monitor.track_service("q");
  const ResourceCheckResult expected{false, {"event_handlers exceeded", "services exceeded"}};
  EXPECT_EQ(monitor.check_limits("q"), expected);
  EXPECT_EQ(monitor.check_limits("q"), expected);  // checking changes nothing

  ResourceMonitor tight(ResourceLimits{.max_connections = 0});
  tight.track_connection("p");
  EXPECT_EQ(tight.check_limits("p").violations, Violations{"connections: 1 > 0"});
}

TEST(ResourceMonitor, ReleasesNeverGoBelowZeroAndClearIsPerPlugin) {
  ResourceMonitor monitor;
  monitor.release_connection("never");
  EXPECT_EQ(monitor.get_connection_count("never"), 0);
  monitor.track_connection("a");
  monitor.release_connection("a");
  monitor.release_connection("a");
  EXPECT_EQ(monitor.get_connection_count("a"), 0);

  monitor.track_connection("a");
  monitor.track_service("a");
  monitor.track_event_handler("a");
  monitor.track_service("b");
  monitor.clear("a");
  monitor.clear("never");
  EXPECT_EQ(monitor.get_connection_count("a"), 0);
  EXPECT_EQ(monitor.get_service_count("a"), 0);
  EXPECT_EQ(monitor.get_event_handler_count("a"), 0);
  EXPECT_EQ(monitor.get_service_count("b"), 1);
}

TEST(PluginCircuitBreaker, OpensAfterARunOfFailuresAndOneSuccessCloses) {
  test_support::ManualMonotonicClock clock;
  EXPECT_EQ(CircuitBreaker("p", 5, 0.5).recovery_timeout_ms(), 500.0);

  CircuitBreaker breaker("weather_tools");
  EXPECT_EQ(breaker.plugin_name(), "weather_tools");
  EXPECT_EQ(breaker.recovery_timeout_ms(), 60000.0);
  for (int i = 0; i < 4; ++i) breaker.record_failure();
  breaker.record_success();  // the run starts again
  for (int i = 0; i < 4; ++i) breaker.record_failure();
  EXPECT_EQ(breaker.state(), CircuitState::CLOSED);
  breaker.record_failure();
  EXPECT_EQ(breaker.state(), CircuitState::OPEN);
  EXPECT_FALSE(breaker.allow_request());

  clock.advance_ms(59999.0);
  EXPECT_FALSE(breaker.allow_request());
  clock.advance_ms(1.0);
  EXPECT_TRUE(breaker.allow_request());
  EXPECT_EQ(breaker.state(), CircuitState::HALF_OPEN);
  breaker.record_failure();  // half-open fails: open again, recovery restarts
  EXPECT_EQ(breaker.state(), CircuitState::OPEN);
  clock.advance_ms(60000.0);
  EXPECT_EQ(breaker.state(), CircuitState::HALF_OPEN);
  breaker.record_success();
  EXPECT_EQ(breaker.state(), CircuitState::CLOSED);
  EXPECT_EQ(breaker.failure_count(), 0);
}

}  // namespace
}  // namespace korvel::plugins
