#include "korvel/runtime/agent/observability.hpp"

#include <gtest/gtest.h>

namespace korvel::runtime::agent {
namespace {

TEST(AgentObservability, RecordsSummariesInOrder) {
  AgentObservability stats;
  EXPECT_TRUE(stats.executions().empty());
  EXPECT_EQ(stats.get_stats(), (Value{{"total_executions", 0}}));
  const auto& executions = stats.executions();

  AgentResult failed{
      .output = "boom", .name = "chat", .type = "chat", .status = AgentStatus::ERROR};
  AgentResult tooled{.output = "4",
                     .name = "calc",
                     .type = "tool",
                     .iterations = 2,
                     .calls = {{.name = "add"}, {.name = "add"}},
                     .usage = {.tool_calls_count = 7},
                     .cost = 0.5};
  stats.record_execution(failed);
  stats.record_execution(tooled);
  stats.record_execution(failed);

  ASSERT_EQ(executions.size(), 3u);  // a list taken earlier sees later recordings
  EXPECT_EQ(executions[0],
            (AgentExecutionRecord{.agent_name = "chat", .agent_type = "chat", .status = "error"}));
  // The count is the recorded calls, whatever the usage claims.
  EXPECT_EQ(executions[1], (AgentExecutionRecord{.agent_name = "calc",
                                                 .agent_type = "tool",
                                                 .status = "completed",
                                                 .iterations = 2,
                                                 .tool_calls_count = 2,
                                                 .cost = 0.5}));
  EXPECT_EQ(stats.get_stats(), (Value{{"total_executions", 3}}));
}

}  // namespace
}  // namespace korvel::runtime::agent
