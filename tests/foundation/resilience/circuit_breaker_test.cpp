#include "korvel/foundation/resilience/circuit_breaker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/enum.hpp"
#include "support/manual_clock.hpp"

namespace korvel::foundation::resilience {
using korvel::host::operators::operator<<;
namespace {

// One step of a breaker's life: an event, then the state and failure count it must read.
struct Step {
  // 'F' failure, 'S' success, 'W' wait 30000 ms, 'w' wait 29999 ms, '+' wait 1 ms, '.' none
  char event;
  CircuitState state;
  int failures;
};

struct Scenario {
  std::string name;
  CircuitBreakerConfig config;
  std::vector<Step> steps;
};

constexpr auto CLOSED = CircuitState::CLOSED;
constexpr auto OPEN = CircuitState::OPEN;
constexpr auto HALF_OPEN = CircuitState::HALF_OPEN;

TEST(CircuitBreaker, FollowsItsStateTable) {
  const std::vector<Scenario> scenarios = {
      {"fifth failure opens, recovery at exactly the timeout",
       {},
       {{'F', CLOSED, 1},
        {'F', CLOSED, 2},
        {'F', CLOSED, 3},
        {'F', CLOSED, 4},
        {'F', OPEN, 5},
        {'w', OPEN, 5},
        {'.', OPEN, 5},
        {'+', HALF_OPEN, 5}}},
      {"alternating failures never open",
       {},
       {{'F', CLOSED, 1},
        {'S', CLOSED, 0},
        {'F', CLOSED, 1},
        {'S', CLOSED, 0},
        {'F', CLOSED, 1},
        {'F', CLOSED, 2},
        {'F', CLOSED, 3},
        {'F', CLOSED, 4},
        {'S', CLOSED, 0}}},
      {"half-open needs two successes by default",
       {.failure_threshold = 1},
       {{'F', OPEN, 1}, {'W', HALF_OPEN, 1}, {'S', HALF_OPEN, 0}, {'S', CLOSED, 0}}},
      {"success threshold 1 closes at once",
       {.failure_threshold = 1, .success_threshold = 1},
       {{'F', OPEN, 1}, {'W', HALF_OPEN, 1}, {'S', CLOSED, 0}}},
      {"successes close an open breaker before recovery",
       {.failure_threshold = 2},
       {{'F', CLOSED, 1}, {'F', OPEN, 2}, {'S', OPEN, 0}, {'S', CLOSED, 0}}},
      {"a failure while open restarts recovery and keeps counting",
       {.failure_threshold = 2},
       {{'F', CLOSED, 1},
        {'F', OPEN, 2},
        {'w', OPEN, 2},
        {'F', OPEN, 3},
        {'w', OPEN, 3},
        {'+', HALF_OPEN, 3}}},
      {"first failure in half-open re-opens at once",
       {.failure_threshold = 3},
       {{'F', CLOSED, 1}, {'F', CLOSED, 2}, {'F', OPEN, 3}, {'W', HALF_OPEN, 3}, {'F', OPEN, 4}}},
      {"a success in half-open resets the failure run",
       {.failure_threshold = 3},
       {{'F', CLOSED, 1},
        {'F', CLOSED, 2},
        {'F', OPEN, 3},
        {'W', HALF_OPEN, 3},
        {'S', HALF_OPEN, 0},
        {'F', HALF_OPEN, 1}}},
      {"thresholds of zero open and close at every event",
       {.failure_threshold = 0, .success_threshold = 0},
       {{'F', OPEN, 1}, {'S', CLOSED, 0}, {'F', OPEN, 1}}},
      {"recovery timeout zero reads half-open at once",
       {.failure_threshold = 1, .recovery_timeout_ms = 0.0},
       {{'F', HALF_OPEN, 1}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    test_support::ManualMonotonicClock clock;
    CircuitBreaker breaker(scenario.config);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " '" + step.event + "'");
      switch (step.event) {
        case 'F':
          breaker.record_failure();
          break;
        case 'S':
          breaker.record_success();
          break;
        case 'W':
          clock.advance_ms(30000.0);
          break;
        case '+':
          clock.advance_ms(1.0);
          break;
        case 'w':
          clock.advance_ms(29999.0);
          break;
        default:
          break;
      }
      EXPECT_EQ(breaker.state(), step.state);
      EXPECT_EQ(breaker.allow_request(), step.state != OPEN);
      EXPECT_EQ(breaker.failure_count(), step.failures);
    }
  }
}

TEST(CircuitBreaker, DefaultsAndTextForms) {
  CircuitBreaker breaker;
  EXPECT_EQ(breaker.failure_threshold(), 5);
  EXPECT_EQ(breaker.recovery_timeout_ms(), 30000.0);
  EXPECT_EQ(breaker.success_threshold(), 2);
  EXPECT_EQ(breaker.state(), CLOSED);
  EXPECT_TRUE(breaker.allow_request());
  EXPECT_EQ(to_string(CLOSED), "closed");
  EXPECT_EQ(to_string(OPEN), "open");
  EXPECT_EQ(to_string(HALF_OPEN), "half_open");
}

TEST(CircuitBreakerConfig, EqualConfigsHashAlike) {
  const CircuitBreakerConfig a{.failure_threshold = 3};
  const CircuitBreakerConfig b{.failure_threshold = 3};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<CircuitBreakerConfig>()(a), std::hash<CircuitBreakerConfig>()(b));
  EXPECT_NE(a, CircuitBreakerConfig{});
}

}  // namespace
}  // namespace korvel::foundation::resilience
