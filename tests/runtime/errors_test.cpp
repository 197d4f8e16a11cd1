#include "korvel/runtime/errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace korvel::runtime {
namespace {

TEST(PipelineErrors, BuildTheirMessagesCodesAndDetails) {
  struct Case {
    std::function<void()> raise;
    std::string_view type, code, message;
    Value details;
  };
  const std::vector<Case> cases = {
      {[] { throw PipelineError("plain"); }, "PipelineError", "PIPELINE_ERROR", "plain",
       Value::object()},
      {[] {
         throw PipelineError("m", "", "C", {{"stage", "kept"}});
       },
       "PipelineError",
       "C",
       "m",
       {{"stage", "kept"}}},
      {[] {
         throw PipelineError("m", "s", "C", {{"stage", "old"}, {"x", 1}});
       },
       "PipelineError",
       "C",
       "m",
       {{"stage", "s"}, {"x", 1}}},
      {[] { throw PipelineTimeoutError("r1", 120000.0); },
       "PipelineTimeoutError",
       "PIPELINE_TIMEOUT",
       "Pipeline timed out after 120000.0ms",
       {{"request_id", "r1"}, {"timeout_ms", 120000.0}}},
      {[] { throw StageExecutionError("", "boom"); },
       "StageExecutionError",
       "STAGE_EXECUTION_ERROR",
       "Stage '' failed: boom",
       {{"reason", "boom"}}},
      {[] {
         throw StageExecutionError("exec", "boom",
                                   std::make_exception_ptr(SecretNotFoundError("k")));
       },
       "StageExecutionError",
       "STAGE_EXECUTION_ERROR",
       "Stage 'exec' failed: boom",
       {{"reason", "boom"},
        {"cause_type", "SecretNotFoundError"},
        {"cause_message", "Secret 'k' not found"},
        {"stage", "exec"}}},
      {[] { throw StageTimeoutError("s", 1e16); },
       "StageTimeoutError",
       "STAGE_TIMEOUT",
       "Stage 's' timed out after 1e+16ms",
       {{"timeout_ms", 1e16}, {"stage", "s"}}},
      {[] { throw ValidationError("request.id", "Request ID is required"); },
       "ValidationError",
       "VALIDATION_ERROR",
       "Validation failed for 'request.id': Request ID is required",
       {{"field", "request.id"}, {"reason", "Request ID is required"}}},
      {[] { throw CancellationError("r1"); },
       "CancellationError",
       "REQUEST_CANCELLED",
       "Request 'r1' was cancelled",
       {{"request_id", "r1"}}},
      {[] { throw BudgetExceededError({}, Value::object()); },
       "BudgetExceededError",
       "BUDGET_EXCEEDED",
       "Budget exceeded: ",
       {{"exceeded_items", Value::array()}}},
      {[] {
         throw BudgetExceededError({"a", "b"}, {{"tokens_used", 5}});
       },
       "BudgetExceededError",
       "BUDGET_EXCEEDED",
       "Budget exceeded: a, b",
       {{"exceeded_items", {"a", "b"}}, {"tokens_used", 5}}},
      {[] { throw SecretStoreNotConfiguredError(); }, "SecretStoreNotConfiguredError",
       "SECRET_STORE_NOT_CONFIGURED", "Secret store is not configured", Value::object()},
      {[] { throw PermissionDeniedError("s", {"admin"}, {}); },
       "PermissionDeniedError",
       "PERMISSION_DENIED",
       "Permission denied for stage 's'. Required: ['admin'], Actual: []",
       {{"stage", "s"}, {"required", {"admin"}}, {"actual", Value::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    try {
      c.raise();
      FAIL();
    } catch (const RuntimeExecutionError& e) {
      EXPECT_EQ(e.class_name(), c.type);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.details(), c.details);
      EXPECT_EQ(dynamic_cast<const PipelineError*>(&e) != nullptr, c.type.find("Pipeline") == 0 ||
                                                                       c.type.find("Stage") == 0 ||
                                                                       c.type == "ValidationError");
    }
  }
  EXPECT_FALSE(PipelineError("m").stage().has_value());
  EXPECT_EQ(PipelineError("m", "").stage(), "");
}

}  // namespace
}  // namespace korvel::runtime
