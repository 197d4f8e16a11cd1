#include "korvel/runtime/reflection/observability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::runtime::reflection {
namespace {

using types::ReflectionStatus;
using types::ReflectionType;

// A sequence of notifications: "start", "abandon" or the status text of a completion.
Value after(const std::vector<std::string>& steps) {
  ReflectionObservability counters;
  for (const auto& step : steps) {
    if (step == "start") {
      counters.on_reflection_started("same-id", ReflectionType::SELF);
    } else if (step == "abandon") {
      counters.on_reflection_abandoned("same-id");
    } else {
      counters.on_reflection_completed({.status = parse<ReflectionStatus>(step)});
    }
  }
  return counters.get_metrics();
}

Value metrics(int active, int total, int success, int failed) {
  return Value{{"active_reflections", active},
               {"total_reflections", total},
               {"success_count", success},
               {"failed_count", failed}};
}

TEST(ReflectionCounters, CountStartsAndCompletionsByStatus) {
  struct Case {
    std::vector<std::string> steps;
    Value expected;
  };
  const std::vector<Case> cases = {
      {{}, metrics(0, 0, 0, 0)},
      {{"start", "start"}, metrics(2, 2, 0, 0)},
      {{"start", "start", "completed", "failed", "failed"}, metrics(0, 2, 1, 2)},
      {{"start", "timeout"}, metrics(0, 1, 0, 0)},
      {{"start", "cancelled"}, metrics(0, 1, 0, 0)},
      {{"start", "pending", "running"}, metrics(0, 1, 0, 0)},
      {{"completed"}, metrics(0, 0, 1, 0)},
      {{"start", "start", "abandon"}, metrics(1, 2, 0, 0)},
      {{"abandon", "start", "abandon", "abandon"}, metrics(0, 1, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    EXPECT_EQ(after(c.steps).dump(), c.expected.dump());
  }
}

TEST(ReflectionCounters, ResetZeroesWithoutTouchingASnapshot) {
  ReflectionObservability counters;
  counters.on_reflection_started("e", ReflectionType::TOOL);
  counters.on_reflection_completed({.status = ReflectionStatus::FAILED});
  const Value before = counters.get_metrics();
  counters.reset();
  EXPECT_EQ(counters.get_metrics().dump(), metrics(0, 0, 0, 0).dump());
  EXPECT_EQ(before.dump(), metrics(0, 1, 0, 1).dump());
}

}  // namespace
}  // namespace korvel::runtime::reflection
