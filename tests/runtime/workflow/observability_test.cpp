#include "korvel/runtime/workflow/observability.hpp"

#include <gtest/gtest.h>

namespace korvel::runtime::workflow {
namespace {

TEST(WorkflowObservability, RecordsEveryResultInOrder) {
  WorkflowObservability stats;
  const auto& executions = stats.executions();
  EXPECT_TRUE(executions.empty());
  EXPECT_EQ(stats.get_stats(), (Value{{"total_executions", 0}}));

  const WorkflowResult failed{.workflow_name = "etl",
                              .workflow_version = "1",
                              .status = WorkflowStatus::FAILED,
                              .nodes_executed = 3,
                              .nodes_succeeded = 2,
                              .nodes_failed = 1,
                              .total_duration_ms = 12.5,
                              .cost = 0.25};
  stats.record_execution(failed);
  stats.record_execution(failed);
  stats.record_execution(WorkflowResult{.workflow_name = "w", .status = WorkflowStatus::WAITING});
  ASSERT_EQ(executions.size(), 3u);  // the list obtained earlier shows the new records
  EXPECT_EQ(executions[0], (WorkflowExecutionRecord{.workflow_name = "etl",
                                                    .status = "failed",
                                                    .nodes_executed = 3,
                                                    .nodes_succeeded = 2,
                                                    .nodes_failed = 1,
                                                    .total_duration_ms = 12.5,
                                                    .cost = 0.25}));
  EXPECT_EQ(executions[0], executions[1]);
  EXPECT_EQ(executions[2].status, "waiting");
  EXPECT_EQ(stats.get_stats(), (Value{{"total_executions", 3}}));
}

}  // namespace
}  // namespace korvel::runtime::workflow
