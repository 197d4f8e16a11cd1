#include "korvel/runtime/workflow/errors.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"

namespace korvel::runtime::workflow::errors {

using ::korvel::errors::cleaned;
using ::korvel::errors::single_quoted;

WorkflowNotFoundError::WorkflowNotFoundError(std::string_view name)
    : WorkflowError(fmt::format("Workflow {} not found", single_quoted(name)), "WORKFLOW_NOT_FOUND",
                    {{"name", cleaned(name)}}) {}

WorkflowValidationError::WorkflowValidationError(std::string_view reason)
    : WorkflowError("Workflow validation failed: " + ::korvel::errors::cleaned(reason),
                    "WORKFLOW_VALIDATION_ERROR", {{"reason", cleaned(reason)}}) {}

WorkflowTimeoutError::WorkflowTimeoutError(std::string_view workflow_id, double timeout_ms)
    : WorkflowError(fmt::format("Workflow {} timed out after {}ms", single_quoted(workflow_id),
                                host::repr_float(timeout_ms)),
                    "WORKFLOW_TIMEOUT",
                    {{"workflow_id", cleaned(workflow_id)}, {"timeout_ms", timeout_ms}}) {}

WorkflowNodeFailedError::WorkflowNodeFailedError(std::string_view node_name,
                                                 std::string_view reason)
    : WorkflowError(fmt::format("Node {} failed: {}", single_quoted(node_name), cleaned(reason)),
                    "WORKFLOW_NODE_FAILED",
                    {{"node_name", cleaned(node_name)}, {"reason", cleaned(reason)}}) {}

WorkflowCancelledError::WorkflowCancelledError(std::string_view workflow_id)
    : WorkflowError(fmt::format("Workflow {} cancelled", single_quoted(workflow_id)),
                    "WORKFLOW_CANCELLED", {{"workflow_id", cleaned(workflow_id)}}) {}

}  // namespace korvel::runtime::workflow::errors
