#include "korvel/runtime/planning/observability.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::runtime::planning {
namespace {

PlanningResult result(double ms, PlanningStatus status = PlanningStatus::COMPLETED,
                      std::int64_t generated = 1) {
  return {.goal = {.id = "g", .description = "goal"},
          .status = status,
          .metrics = {.total_time_ms = ms, .plans_generated = generated}};
}

TEST(PlanningObservability, CountsPlanningsAndAveragesTheirTimes) {
  PlanningObservability log;
  const auto& records = log.plannings();
  EXPECT_EQ(log.get_stats().dump(), R"({"total_plannings":0,"avg_time_ms":0.0})");
  log.record_planning(result(10.0));
  log.record_planning(result(20.0, PlanningStatus::FAILED, 0));
  EXPECT_EQ(log.get_stats().dump(), R"({"total_plannings":2,"avg_time_ms":15.0})");
  ASSERT_EQ(records.size(), 2u);  // the reference taken first sees later records
  EXPECT_EQ(records[1], (PlanningRecord{.goal_description = "goal",
                                        .status = "failed",
                                        .plans_generated = 0,
                                        .total_time_ms = 20.0}));

  PlanningObservability thirds;
  for (double ms : {1.0, 1.0, 2.0}) thirds.record_planning(result(ms));
  EXPECT_EQ(thirds.get_stats()["avg_time_ms"].get<double>(), 4.0 / 3.0);
}

}  // namespace
}  // namespace korvel::runtime::planning
