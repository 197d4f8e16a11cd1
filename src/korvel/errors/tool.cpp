#include "korvel/errors/tool.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvel/host/text.hpp"

namespace korvel::errors {

ToolNotFoundError::ToolNotFoundError(std::string_view name)
    : ToolError(fmt::format("Tool {} not found", single_quoted(name)), "TOOL_NOT_FOUND",
                {{"name", cleaned(name)}}) {}

namespace {

std::string providers_text(const std::vector<std::string>& available) {
  std::string joined = fmt::format("{}", fmt::join(cleaned(available), ", "));
  return joined.empty() ? "none" : joined;
}

}  // namespace

ToolProviderMismatchError::ToolProviderMismatchError(std::string_view tool,
                                                     std::string_view provider,
                                                     const std::vector<std::string>& available)
    : ToolError(
          fmt::format("Tool {} is not served by provider {} (registered providers: {})",
                      single_quoted(tool), single_quoted(provider), providers_text(available)),
          "TOOL_PROVIDER_MISMATCH",
          {{"tool", cleaned(tool)},
           {"provider", cleaned(provider)},
           {"available", cleaned(available)}}) {}

ToolPermissionDeniedError::ToolPermissionDeniedError(std::string_view tool,
                                                     const std::vector<std::string>& required,
                                                     const std::vector<std::string>& actual)
    : ToolError(
          fmt::format("Permission denied for tool {}", single_quoted(tool)),
          "TOOL_PERMISSION_DENIED",
          {{"tool", cleaned(tool)}, {"required", cleaned(required)}, {"actual", cleaned(actual)}}) {
}

ToolValidationError::ToolValidationError(std::string_view tool, std::string_view reason)
    : ToolError(
          fmt::format("Validation failed for tool {}: {}", single_quoted(tool), cleaned(reason)),
          "TOOL_VALIDATION_ERROR", {{"tool", cleaned(tool)}, {"reason", cleaned(reason)}}) {}

ToolExecutionError::ToolExecutionError(std::string_view tool, std::string_view reason)
    : ToolError(
          fmt::format("Execution failed for tool {}: {}", single_quoted(tool), cleaned(reason)),
          "TOOL_EXECUTION_ERROR", {{"tool", cleaned(tool)}, {"reason", cleaned(reason)}}) {}

ToolTimeoutError::ToolTimeoutError(std::string_view tool, const Value& timeout_ms)
    : ToolError(fmt::format("Tool {} timed out after {}ms", single_quoted(tool),
                            host::str_form(timeout_ms)),
                "TOOL_TIMEOUT", {{"tool", cleaned(tool)}, {"timeout_ms", timeout_ms}}) {}

ToolBudgetExceededError::ToolBudgetExceededError(std::string_view tool, const Value& budget,
                                                 const Value& cost)
    : ToolError(fmt::format("Tool {} exceeded budget: {} > {}", single_quoted(tool),
                            host::str_form(cost), host::str_form(budget)),
                "TOOL_BUDGET_EXCEEDED",
                {{"tool", cleaned(tool)}, {"budget", budget}, {"cost", cost}}) {}

ToolCancelledError::ToolCancelledError(std::string_view tool)
    : ToolError(fmt::format("Tool {} execution cancelled", single_quoted(tool)), "TOOL_CANCELLED",
                {{"tool", cleaned(tool)}}) {}

ToolCircuitBreakerOpenError::ToolCircuitBreakerOpenError(std::string_view tool,
                                                         std::int64_t failures)
    : ToolError(fmt::format("Circuit breaker open for tool {} after {} failures",
                            single_quoted(tool), failures),
                "TOOL_CIRCUIT_BREAKER_OPEN", {{"tool", cleaned(tool)}, {"failures", failures}}) {}

}  // namespace korvel::errors
