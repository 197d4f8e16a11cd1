#include "korvel/errors/tool.hpp"

#include <gtest/gtest.h>

#include "errors/coded_error_cases.hpp"

namespace korvel::errors {
namespace {

using testing::expect_coded;
using Json = korvel::Value;
using Names = std::vector<std::string>;

TEST(ToolErrors, CodesMessagesAndDetails) {
  expect_coded({
      {std::make_shared<ToolNotFoundError>("x"),
       "ToolNotFoundError",
       "TOOL_NOT_FOUND",
       "Tool 'x' not found",
       {{"name", "x"}}},
      {std::make_shared<ToolNotFoundError>("it's"),
       "ToolNotFoundError",
       "TOOL_NOT_FOUND",
       "Tool 'it's' not found",
       {{"name", "it's"}}},
      // The name goes between the template's quotes as it is.
      {std::make_shared<ToolNotFoundError>("a\nb\x1b[31m"),
       "ToolNotFoundError",
       "TOOL_NOT_FOUND",
       "Tool 'a\nb\x1b[31m' not found",
       {{"name", "a\nb\x1b[31m"}}},
      {std::make_shared<ToolProviderMismatchError>("x", "p", Names{}),
       "ToolProviderMismatchError",
       "TOOL_PROVIDER_MISMATCH",
       "Tool 'x' is not served by provider 'p' (registered providers: none)",
       {{"tool", "x"}, {"provider", "p"}, {"available", Json::array()}}},
      {std::make_shared<ToolProviderMismatchError>("it's", "p", Names{"a"}),
       "ToolProviderMismatchError",
       "TOOL_PROVIDER_MISMATCH",
       "Tool 'it's' is not served by provider 'p' (registered providers: a)",
       {{"tool", "it's"}, {"provider", "p"}, {"available", {"a"}}}},
      {std::make_shared<ToolProviderMismatchError>("x", "p", Names{""}),
       "ToolProviderMismatchError",
       "TOOL_PROVIDER_MISMATCH",
       "Tool 'x' is not served by provider 'p' (registered providers: none)",
       {{"tool", "x"}, {"provider", "p"}, {"available", Json::array({""})}}},
      {std::make_shared<ToolProviderMismatchError>("x", "p", Names{"b", "a", "b"}),
       "ToolProviderMismatchError",
       "TOOL_PROVIDER_MISMATCH",
       "Tool 'x' is not served by provider 'p' (registered providers: b, a, b)",
       {{"tool", "x"}, {"provider", "p"}, {"available", {"b", "a", "b"}}}},
      {std::make_shared<ToolPermissionDeniedError>("x", Names{"tool:x"}, Names{}),
       "ToolPermissionDeniedError",
       "TOOL_PERMISSION_DENIED",
       "Permission denied for tool 'x'",
       {{"tool", "x"}, {"required", Json::array({"tool:x"})}, {"actual", Json::array()}}},
      {std::make_shared<ToolValidationError>("x", ""),
       "ToolValidationError",
       "TOOL_VALIDATION_ERROR",
       "Validation failed for tool 'x': ",
       {{"tool", "x"}, {"reason", ""}}},
      {std::make_shared<ToolExecutionError>("x", "boom"),
       "ToolExecutionError",
       "TOOL_EXECUTION_ERROR",
       "Execution failed for tool 'x': boom",
       {{"tool", "x"}, {"reason", "boom"}}},
      {std::make_shared<ToolTimeoutError>("x", 30000),
       "ToolTimeoutError",
       "TOOL_TIMEOUT",
       "Tool 'x' timed out after 30000ms",
       {{"tool", "x"}, {"timeout_ms", 30000}}},
      {std::make_shared<ToolTimeoutError>("x", 1500.0),
       "ToolTimeoutError",
       "TOOL_TIMEOUT",
       "Tool 'x' timed out after 1500.0ms",
       {{"tool", "x"}, {"timeout_ms", 1500.0}}},
      {std::make_shared<ToolBudgetExceededError>("x", 0.5, 0.75),
       "ToolBudgetExceededError",
       "TOOL_BUDGET_EXCEEDED",
       "Tool 'x' exceeded budget: 0.75 > 0.5",
       {{"tool", "x"}, {"budget", 0.5}, {"cost", 0.75}}},
      {std::make_shared<ToolBudgetExceededError>("x", 0.00001, 0.00002),
       "ToolBudgetExceededError",
       "TOOL_BUDGET_EXCEEDED",
       "Tool 'x' exceeded budget: 2e-05 > 1e-05",
       {{"tool", "x"}, {"budget", 0.00001}, {"cost", 0.00002}}},
      {std::make_shared<ToolCancelledError>("x"),
       "ToolCancelledError",
       "TOOL_CANCELLED",
       "Tool 'x' execution cancelled",
       {{"tool", "x"}}},
      {std::make_shared<ToolCircuitBreakerOpenError>("x", 1),
       "ToolCircuitBreakerOpenError",
       "TOOL_CIRCUIT_BREAKER_OPEN",
       "Circuit breaker open for tool 'x' after 1 failures",
       {{"tool", "x"}, {"failures", 1}}},
      {std::make_shared<ToolError>("metadata only"), "ToolError", "UNKNOWN_ERROR", "metadata only"},
  });
}

TEST(ToolErrors, OnlyTheTimeoutIsNotRetryable) {
  const std::vector<std::shared_ptr<const ToolError>> errors = {
      std::make_shared<ToolError>("m"),
      std::make_shared<ToolNotFoundError>("x"),
      std::make_shared<ToolExecutionError>("x", "r"),
      std::make_shared<ToolTimeoutError>("x", 1),
      std::make_shared<ToolCircuitBreakerOpenError>("x", 5),
  };
  for (const auto& error : errors) {
    SCOPED_TRACE(error->class_name());
    EXPECT_EQ(error->retryable(), error->class_name() != "ToolTimeoutError");
  }
}

}  // namespace
}  // namespace korvel::errors
