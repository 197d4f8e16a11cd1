#include "korvel/errors/agent.hpp"

#include <gtest/gtest.h>

#include "errors/coded_error_cases.hpp"

namespace korvel::errors {
namespace {

using testing::expect_coded;

static_assert(std::is_base_of_v<KorvelError, AgentError>);
static_assert(std::is_base_of_v<AgentError, AgentNotFoundError>);
static_assert(std::is_base_of_v<AgentError, AgentTimeoutError>);
static_assert(!std::is_base_of_v<AgentTimeoutError, AgentNotFoundError>);

TEST(AgentErrors, CodesMessagesAndDetails) {
  using Json = korvel::Value;
  expect_coded({
      {std::make_shared<AgentNotFoundError>("planner"),
       "AgentNotFoundError",
       "AGENT_NOT_FOUND",
       "Agent 'planner' not found",
       {{"id", "planner"}}},
      {std::make_shared<AgentNotFoundError>(""),
       "AgentNotFoundError",
       "AGENT_NOT_FOUND",
       "Agent '' not found",
       {{"id", ""}}},
      {std::make_shared<AgentError>("m"), "AgentError", "UNKNOWN_ERROR", "m"},
      {std::make_shared<AgentExecutionError>("m"), "AgentExecutionError", "UNKNOWN_ERROR", "m"},
      {std::make_shared<AgentTimeoutError>("m"), "AgentTimeoutError", "UNKNOWN_ERROR", "m"},
      {std::make_shared<AgentMaxIterationsError>("m"), "AgentMaxIterationsError", "UNKNOWN_ERROR",
       "m"},
      {std::make_shared<AgentCancellationError>("late", "AGENT_CANCELLED", Json{{"run", 3}}),
       "AgentCancellationError",
       "AGENT_CANCELLED",
       "late",
       {{"run", 3}}},
  });
}

}  // namespace
}  // namespace korvel::errors
