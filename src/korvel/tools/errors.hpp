// The tool area's errors, for tool code to take from inside the tool area: the ten coded tool
// errors of the error taxonomy (the very same classes) and `ToolSchemaError`.
//
//   try {
//     auto tool = korvel::tools::create("calculator", registry);
//   } catch (const korvel::tools::ToolNotFoundError& e) {
//     log(e.what());
//   }
#pragma once

#include "korvel/errors/tool.hpp"
#include "korvel/tools/schema.hpp"

namespace korvel::tools {

using errors::ToolBudgetExceededError;
using errors::ToolCancelledError;
using errors::ToolCircuitBreakerOpenError;
using errors::ToolError;
using errors::ToolExecutionError;
using errors::ToolNotFoundError;
using errors::ToolPermissionDeniedError;
using errors::ToolProviderMismatchError;
using errors::ToolTimeoutError;
using errors::ToolValidationError;

}  // namespace korvel::tools
