#include "korvel/runtime/planning/errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::runtime::planning::errors {
namespace {

TEST(PlanningErrors, BuildTheirMessagesCodesAndDetails) {
  struct Case {
    std::function<void()> raise;
    std::string type, code, message;
    Value details;
  };
  const std::vector<Case> cases = {
      {[] { throw PlanningNotFoundError("plan_1"); },
       "PlanningNotFoundError",
       "PLANNING_NOT_FOUND",
       "Plan 'plan_1' not found",
       {{"plan_id", "plan_1"}}},
      {[] { throw PlanningNotFoundError(""); },
       "PlanningNotFoundError",
       "PLANNING_NOT_FOUND",
       "Plan '' not found",
       {{"plan_id", ""}}},
      {[] { throw PlanningValidationError(""); },
       "PlanningValidationError",
       "PLANNING_VALIDATION_ERROR",
       "Planning validation failed: ",
       {{"reason", ""}}},
      {[] { throw PlanningValidationError("it's: \"odd\"\nline"); },
       "PlanningValidationError",
       "PLANNING_VALIDATION_ERROR",
       "Planning validation failed: it's: \"odd\"\nline",
       {{"reason", "it's: \"odd\"\nline"}}},
      {[] { throw PlanningTimeoutError(2500); },
       "PlanningTimeoutError",
       "PLANNING_TIMEOUT",
       "Planning timed out after 2500.0ms",
       {{"timeout_ms", 2500.0}}},
      {[] { throw PlanningTimeoutError(1500.5); },
       "PlanningTimeoutError",
       "PLANNING_TIMEOUT",
       "Planning timed out after 1500.5ms",
       {{"timeout_ms", 1500.5}}},
      {[] { throw PlanningTimeoutError(1.5e-05); },
       "PlanningTimeoutError",
       "PLANNING_TIMEOUT",
       "Planning timed out after 1.5e-05ms",
       {{"timeout_ms", 1.5e-05}}},
      {[] { throw PlanningTimeoutError(-1e16); },
       "PlanningTimeoutError",
       "PLANNING_TIMEOUT",
       "Planning timed out after -1e+16ms",
       {{"timeout_ms", -1e16}}},
      {[] { throw PlanningTimeoutError(0.0); },
       "PlanningTimeoutError",
       "PLANNING_TIMEOUT",
       "Planning timed out after 0.0ms",
       {{"timeout_ms", 0.0}}},
      {[] { throw PlanningStrategyError("dag", "no tasks"); },
       "PlanningStrategyError",
       "PLANNING_STRATEGY_ERROR",
       "Strategy 'dag' failed: no tasks",
       {{"strategy", "dag"}, {"reason", "no tasks"}}},
      {[] { throw PlanningReplanError("plan_1", "gone"); },
       "PlanningReplanError",
       "PLANNING_REPLAN_ERROR",
       "Replan failed for 'plan_1': gone",
       {{"plan_id", "plan_1"}, {"reason", "gone"}}},
      {[] { throw PlanningError("plain"); }, "PlanningError", "UNKNOWN_ERROR", "plain",
       Value::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const PlanningError& e) {
      const ::korvel::errors::KorvelError& root = e;
      EXPECT_EQ(e.class_name(), c.type);
      EXPECT_EQ(root.code(), c.code);
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(root.details().dump(), c.details.dump());  // keys in order, numbers stay numbers
    }
  }
}

TEST(PlanningErrors, TimeOutsOutsideTheFiniteRangeAndSeparateDetails) {
  EXPECT_STREQ(PlanningTimeoutError(std::numeric_limits<double>::infinity()).what(),
               "Planning timed out after infms");
  EXPECT_STREQ(PlanningTimeoutError(std::nan("")).what(), "Planning timed out after nanms");
  PlanningReplanError first("p", "r");
  PlanningReplanError second("p", "r");
  first.details()["extra"] = 1;
  EXPECT_FALSE(second.details().contains("extra"));
}

}  // namespace
}  // namespace korvel::runtime::planning::errors
