#include "korvel/runtime/workflow/errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow::errors {
namespace {

TEST(WorkflowErrors, BuildTheirMessagesCodesAndDetails) {
  struct Case {
    std::function<void()> raise;
    std::string type, code, message;
    Value details;
  };
  const std::vector<Case> cases = {
      {[] { throw WorkflowNotFoundError("etl"); },
       "WorkflowNotFoundError",
       "WORKFLOW_NOT_FOUND",
       "Workflow 'etl' not found",
       {{"name", "etl"}}},
      {[] { throw WorkflowNotFoundError(""); },
       "WorkflowNotFoundError",
       "WORKFLOW_NOT_FOUND",
       "Workflow '' not found",
       {{"name", ""}}},
      {[] { throw WorkflowValidationError(""); },
       "WorkflowValidationError",
       "WORKFLOW_VALIDATION_ERROR",
       "Workflow validation failed: ",
       {{"reason", ""}}},
      {[] { throw WorkflowTimeoutError("run-7", 1500.0); },
       "WorkflowTimeoutError",
       "WORKFLOW_TIMEOUT",
       "Workflow 'run-7' timed out after 1500.0ms",
       {{"workflow_id", "run-7"}, {"timeout_ms", 1500.0}}},
      {[] { throw WorkflowTimeoutError("r", 0.00001); },
       "WorkflowTimeoutError",
       "WORKFLOW_TIMEOUT",
       "Workflow 'r' timed out after 1e-05ms",
       {{"workflow_id", "r"}, {"timeout_ms", 0.00001}}},
      {[] { throw WorkflowTimeoutError("r", 1.5e16); },
       "WorkflowTimeoutError",
       "WORKFLOW_TIMEOUT",
       "Workflow 'r' timed out after 1.5e+16ms",
       {{"workflow_id", "r"}, {"timeout_ms", 1.5e16}}},
      {[] { throw WorkflowNodeFailedError("fetch", "boom"); },
       "WorkflowNodeFailedError",
       "WORKFLOW_NODE_FAILED",
       "Node 'fetch' failed: boom",
       {{"node_name", "fetch"}, {"reason", "boom"}}},
      {[] { throw WorkflowCancelledError("run-7"); },
       "WorkflowCancelledError",
       "WORKFLOW_CANCELLED",
       "Workflow 'run-7' cancelled",
       {{"workflow_id", "run-7"}}},
      {[] { throw WorkflowError("plain"); }, "WorkflowError", "UNKNOWN_ERROR", "plain",
       Value::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const WorkflowError& e) {
      const ::korvel::errors::KorvelError& root = e;
      EXPECT_EQ(e.class_name(), c.type);
      EXPECT_EQ(root.code(), c.code);
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(root.details().dump(), c.details.dump());  // numbers stay numbers
    }
  }
  EXPECT_EQ(WorkflowTimeoutError("r", 1500.0).details()["timeout_ms"].is_number_float(), true);
  WorkflowCancelledError first("a");
  WorkflowCancelledError second("a");
  first.details()["extra"] = 1;
  EXPECT_FALSE(second.details().contains("extra"));
  static_assert(!std::is_base_of_v<WorkflowError, workflow::WorkflowError>);
}

}  // namespace
}  // namespace korvel::runtime::workflow::errors
