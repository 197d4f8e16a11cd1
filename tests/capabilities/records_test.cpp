#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/capabilities/capabilities.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/manual_clock.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::capabilities {
namespace {

TEST(ImplementationEntry, RecordUsageKeepsExactRateAndMovingLatency) {
  struct Step {
    bool success;
    double latency_ms;
    std::int64_t count;
    double rate;
    double average;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{true, 100.0, 1, 1.0, 100.0},
       {false, 200.0, 2, 0.5, 110.0},
       {true, 50.0, 3, 0.6666666666666666, 104.0}},
      {{false, 120.0, 1, 0.0, 120.0}},
      // An average of exactly 0 is restarted by the next sample, not blended with it.
      {{true, 0.0, 1, 1.0, 0.0}, {true, 50.0, 2, 1.0, 50.0}},
  };
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    SCOPED_TRACE(s);
    ImplementationEntry entry{.name = "a", .plugin = "p"};
    for (const auto& step : sequences[s]) {
      entry.record_usage(step.success, step.latency_ms);
      EXPECT_EQ(entry.usage_count, step.count);
      EXPECT_DOUBLE_EQ(entry.success_rate, step.rate);
      EXPECT_DOUBLE_EQ(entry.avg_latency_ms, step.average);
    }
  }
}

TEST(CapabilityDescriptor, DisableAndEnableStampEveryCall) {
  test_support::ManualWallClock clock;
  CapabilityDescriptor descriptor{.name = "chat", .version = "1", .owner = "o", .description = "d"};
  EXPECT_EQ(descriptor.updated_at, descriptor.created_at);
  for (bool disable : {true, true, false, false}) {
    clock.advance_ms(1);
    disable ? descriptor.disable() : descriptor.enable();
    EXPECT_EQ(descriptor.disabled, disable);
    EXPECT_EQ(descriptor.updated_at, clock.now());
  }
}

TEST(HealthStatus, FailuresDegradeThenMakeUnhealthyAndOneSuccessRestores) {
  HealthStatus health;
  EXPECT_EQ(health.status, HealthState::UNKNOWN);
  const std::vector<std::pair<HealthState, double>> expected = {{HealthState::DEGRADED, 0.8},
                                                                {HealthState::DEGRADED, 0.6},
                                                                {HealthState::UNHEALTHY, 0.0},
                                                                {HealthState::UNHEALTHY, 0.0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    health.record_failure("boom", std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_EQ(health.status, expected[i].first);
    EXPECT_DOUBLE_EQ(health.health_score, expected[i].second);
    EXPECT_EQ(health.consecutive_failures, static_cast<std::int64_t>(i + 1));
  }
  health.record_failure();
  EXPECT_FALSE(health.message.has_value());
  EXPECT_FALSE(health.error);
  health.record_failure("again");
  health.record_success();
  EXPECT_EQ(health.status, HealthState::HEALTHY);
  EXPECT_EQ(health.health_score, 1.0);
  EXPECT_EQ(health.consecutive_failures, 0);
  EXPECT_FALSE(health.message.has_value());
  EXPECT_TRUE(health.last_check.has_value());
}

async::Task<bool> answer(std::optional<bool> outcome) {
  if (!outcome) throw std::runtime_error("probe down");
  co_return *outcome;
}

TEST(HealthMonitor, JudgesEachCheckAloneAndSpacesChecksOnTheMonotonicClock) {
  test_support::ManualMonotonicClock clock;
  test_support::ManualWallClock wall;
  HealthMonitor monitor;
  EXPECT_TRUE(monitor.should_check());

  HealthStatus healthy = async::run(monitor.check([] { return answer(true); }));
  EXPECT_EQ(healthy.status, HealthState::HEALTHY);
  EXPECT_TRUE(healthy.last_check.has_value());
  EXPECT_FALSE(monitor.should_check());
  // Setting the wall clock back does not stall the checks.
  wall.advance_ms(-3'600'000);
  clock.advance_ms(59'999);
  EXPECT_FALSE(monitor.should_check());
  clock.advance_ms(1);
  EXPECT_TRUE(monitor.should_check());

  HealthStatus refused = async::run(monitor.check([] { return answer(false); }));
  EXPECT_EQ(refused.status, HealthState::UNHEALTHY);
  EXPECT_EQ(refused.health_score, 0.0);
  EXPECT_EQ(refused.message, "Health check returned False");
  EXPECT_EQ(refused.consecutive_failures, 0);
  EXPECT_FALSE(refused.error);

  HealthStatus failed = async::run(monitor.check([] { return answer(std::nullopt); }));
  EXPECT_EQ(failed.status, HealthState::UNHEALTHY);
  EXPECT_EQ(failed.message, "probe down");
  EXPECT_TRUE(failed.error);

  HealthMonitor eager(0);
  async::run(eager.check([] { return answer(true); }));
  EXPECT_TRUE(eager.should_check());
}

async::Task<bool> stops_own_worker() {
  co_await test_support::stop_own_worker();
  co_return true;
}

async::Task<bool> answers_late() {
  co_await async::sleep(60000);
  co_return true;
}

// A checker that stopped a worker of its own failed like one that raises; only a cancel of the
// caller ends the check with CancelledError.
TEST(HealthMonitor, ACheckersOwnCancelledErrorIsUnhealthyTheCallersCancelPasses) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    HealthMonitor monitor;
    const HealthStatus failed =
        async::run(test_support::by_caller(handled_before, monitor.check(stops_own_worker)));
    EXPECT_EQ(failed.status, HealthState::UNHEALTHY);
    EXPECT_EQ(failed.health_score, 0.0);
    EXPECT_EQ(failed.message, "");
    EXPECT_TRUE(failed.error);

    EXPECT_TRUE(
        async::run(test_support::cancelled_after(
                       test_support::by_caller(handled_before, monitor.check(answers_late)), 10),
                   {.virtual_time = true}));
  }
}

TEST(CapabilityErrors, CarryTheirFieldsCodesAndMessages) {
  NoImplementationError bare("chat");
  EXPECT_EQ(std::string(bare.what()), "No implementation available for capability 'chat'");
  EXPECT_TRUE(bare.attempted.empty());
  NoImplementationError tried("chat", {"a", "b"});
  EXPECT_EQ(std::string(tried.what()), bare.what());
  EXPECT_EQ(tried.attempted, (std::vector<std::string>{"a", "b"}));

  struct Case {
    const CapabilityError& error;
    std::string_view code;
    std::string message;
  };
  const CapabilityError base("plain");
  const CapabilityNotFoundError missing("x");
  const CapabilityDisabledError disabled("x");
  const StrategyError strategy("s", "");
  const ContractValidationError no_errors("c", {});
  const ContractValidationError two_errors("c", {"a", "b"});
  for (const Case& c :
       {Case{base, CapabilityError::CODE, "plain"},
        Case{missing, CapabilityNotFoundError::CODE, "Capability 'x' not found"},
        Case{disabled, "CAPABILITY_DISABLED", "Capability 'x' is disabled"},
        Case{strategy, "STRATEGY_ERROR", "Strategy 's' failed: "},
        Case{no_errors, "CONTRACT_VALIDATION_ERROR", "Contract validation failed for 'c': "},
        Case{two_errors, ContractValidationError::CODE, "Contract validation failed for 'c': a, b"},
        Case{bare, "NO_IMPLEMENTATION", bare.what()}}) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(std::string(c.error.what()), c.message);
    EXPECT_TRUE(c.error.details().empty());
  }
  EXPECT_EQ(strategy.strategy_name, "s");
}

TEST(CapabilityContract, ReportsEveryFailureInFieldOrder) {
  int validator_calls = 0;
  CapabilityContract contract({
      {.name = "a", .type = ValueType::STR},
      {.name = "b", .type = ValueType::INT},
      {.name = "n",
       .type = ValueType::INT,
       .required = false,
       .validator = [&](const Value& v) { return ++validator_calls, v.get<int>() > 0; }},
      {.name = "z", .type = ValueType::NONE},
  });
  struct Case {
    Value data;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{{"a", "x"}, {"b", 1}, {"z", nullptr}}, std::nullopt},
      {Value::object(),
       "Missing required field: a; Missing required field: b; Missing required field: z"},
      // A bool is an int; a null counts as present; an extra key is ignored.
      {{{"a", "x"}, {"b", true}, {"z", nullptr}, {"extra", 1}}, std::nullopt},
      {{{"a", 1}, {"b", 1.5}, {"n", "x"}, {"z", nullptr}},
       "Invalid type for a: expected str, got int; Invalid type for b: expected int, got float; "
       "Invalid type for n: expected int, got str"},
      {{{"a", "x"}, {"b", 1}, {"n", 0}, {"z", nullptr}}, "Validation failed for n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    ValidationResult result = contract.validate(c.data);
    EXPECT_EQ(result.valid, !c.error.has_value());
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(result.error_code.has_value());
    EXPECT_TRUE(result.coerced_values.empty());
  }
  EXPECT_EQ(validator_calls, 1);

  CapabilityContract twice({{.name = "k", .type = ValueType::STR},
                            {.name = "k", .type = ValueType::INT, .description = "later"}});
  EXPECT_TRUE(twice.has_field("k"));
  EXPECT_EQ(twice.get_field("k")->description, "later");
  EXPECT_EQ(twice.get_field("none"), nullptr);
  EXPECT_EQ(twice.validate({{"k", "v"}}).error, "Invalid type for k: expected int, got str");
}

TEST(CapabilityEvents, DefaultToTheirTypeNameAndTheBuildTime) {
  test_support::ManualWallClock clock;
  CapabilityRegisteredEvent registered;
  EXPECT_EQ(registered.event_type, "capability.registered");
  EXPECT_EQ(registered.priority, 50);
  EXPECT_EQ(registered.timestamp, clock.now());
  EXPECT_EQ(CapabilityFallbackEvent().event_type, "capability.fallback_triggered");
  EXPECT_EQ(CapabilityHealthChangedEvent().event_type, "capability.health_changed");
  EXPECT_EQ(CapabilityEvent().event_type, "");
  clock.advance_ms(5);
  CapabilityRegisteredEvent later;
  EXPECT_NE(later, registered);
  later.timestamp = registered.timestamp;
  EXPECT_EQ(later, registered);
}

}  // namespace
}  // namespace korvel::capabilities
