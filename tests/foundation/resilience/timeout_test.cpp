#include "korvel/foundation/resilience/timeout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::foundation::resilience {
namespace {

// Sleeps `ms` on the loop, then returns the sum of its arguments.
async::Task<int> slow_sum(double ms, int a, int b) {
  co_await async::sleep(ms);
  co_return a + b;
}

async::Task<int> failing() {
  throw ValueError("broken");
  co_return 0;
}

// The loop time at which `policy` gives up on an operation that would take an hour.
async::Task<double> time_out_after(TimeoutPolicy policy, std::optional<double> timeout_ms) {
  const double start = async::current_loop().time();
  try {
    co_await policy.execute_with_timeout(slow_sum, timeout_ms, 3600000.0, 1, 2);
  } catch (const TimeoutError&) {
    co_return async::current_loop().time() - start;
  }
  co_return -1.0;
}

TEST(TimeoutPolicy, ChoosesTheCallLimitUnlessAbsentOrZero) {
  struct Case {
    std::string name;
    TimeoutPolicy policy;
    std::optional<double> timeout_ms;
    double waited_ms;
  };
  const std::vector<Case> cases = {
      {"default operation limit", {}, std::nullopt, 30000.0},
      {"call limit wins", {}, 1500.0, 1500.0},
      {"zero means the default", {}, 0.0, 30000.0},
      {"stage and total limits play no part",
       {.stage_timeout_ms = 1.0, .total_timeout_ms = 2.0},
       std::nullopt,
       30000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(async::run(time_out_after(c.policy, c.timeout_ms), {.virtual_time = true}),
              c.waited_ms);
  }
}

TEST(TimeoutPolicy, PassesArgumentsAndResultsAndErrorsThrough) {
  const TimeoutPolicy policy;
  EXPECT_EQ(async::run(policy.execute_with_timeout(slow_sum, 5000.0, 10.0, 20, 22),
                       {.virtual_time = true}),
            42);
  EXPECT_THROW(async::run(policy.execute_with_timeout(failing)), ValueError);
  const TimeoutPolicy zero{.operation_timeout_ms = 0.0};
  EXPECT_THROW(async::run(zero.execute_with_timeout(slow_sum, std::nullopt, 0.0, 1, 1)),
               TimeoutError);
}

}  // namespace
}  // namespace korvel::foundation::resilience
