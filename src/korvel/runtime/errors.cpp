#include "korvel/runtime/errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvel/host/text.hpp"

namespace korvel::runtime {

namespace {

Value with_stage(Value details, const std::optional<std::string>& stage) {
  Value out = details.is_object() ? std::move(details) : Value::object();
  if (stage && !stage->empty()) out[std::string("stage")] = *stage;
  return out;
}

std::string list_repr(const std::vector<std::string>& items) { return host::repr(Value(items)); }

}  // namespace

PipelineError::PipelineError(std::string message, std::optional<std::string> stage,
                             std::string code, Value details)
    : RuntimeExecutionError(std::move(message), std::move(code),
                            with_stage(std::move(details), stage)),
      stage_(std::move(stage)) {}

PipelineTimeoutError::PipelineTimeoutError(std::string request_id, double timeout_ms)
    : PipelineError(fmt::format("Pipeline timed out after {}ms", host::repr_float(timeout_ms)),
                    std::nullopt, "PIPELINE_TIMEOUT",
                    {{"request_id", std::move(request_id)}, {"timeout_ms", timeout_ms}}) {}

namespace {
Value stage_execution_details(const std::string& reason, const std::exception_ptr& cause) {
  Value details = {{"reason", reason}};
  if (cause) {
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& e) {
      details["cause_type"] = host::class_name_of(e);
      details["cause_message"] = e.what();
    } catch (...) {
      details["cause_type"] = host::class_name_of(cause);
      details["cause_message"] = "";
    }
  }
  return details;
}
}  // namespace

StageExecutionError::StageExecutionError(std::string stage, std::string reason,
                                         std::exception_ptr cause)
    : PipelineError(fmt::format("Stage '{}' failed: {}", stage, reason), stage,
                    "STAGE_EXECUTION_ERROR", stage_execution_details(reason, cause)),
      cause_(std::move(cause)) {}

StageTimeoutError::StageTimeoutError(std::string stage, double timeout_ms)
    : PipelineError(
          fmt::format("Stage '{}' timed out after {}ms", stage, host::repr_float(timeout_ms)),
          stage, "STAGE_TIMEOUT", {{"timeout_ms", timeout_ms}}) {}

ValidationError::ValidationError(std::string field, std::string reason)
    : PipelineError(fmt::format("Validation failed for '{}': {}", field, reason), std::nullopt,
                    "VALIDATION_ERROR", {{"field", field}, {"reason", reason}}) {}

CancellationError::CancellationError(std::string request_id)
    : RuntimeExecutionError(fmt::format("Request '{}' was cancelled", request_id),
                            "REQUEST_CANCELLED", {{"request_id", request_id}}) {}

namespace {
Value budget_details(const std::vector<std::string>& items, const Value& budget) {
  Value details = {{"exceeded_items", items}};
  if (budget.is_object())
    for (const auto& [key, value] : budget.items()) details[key] = value;
  return details;
}
}  // namespace

BudgetExceededError::BudgetExceededError(std::vector<std::string> exceeded_items,
                                         const Value& budget)
    : RuntimeExecutionError(fmt::format("Budget exceeded: {}", fmt::join(exceeded_items, ", ")),
                            "BUDGET_EXCEEDED", budget_details(exceeded_items, budget)) {}

SecretNotFoundError::SecretNotFoundError(std::string name)
    : RuntimeExecutionError(fmt::format("Secret '{}' not found", name), "SECRET_NOT_FOUND",
                            {{"name", name}}) {}

SecretStoreNotConfiguredError::SecretStoreNotConfiguredError()
    : RuntimeExecutionError("Secret store is not configured", "SECRET_STORE_NOT_CONFIGURED") {}

PermissionDeniedError::PermissionDeniedError(std::string stage, std::vector<std::string> required,
                                             std::vector<std::string> actual)
    : RuntimeExecutionError(
          fmt::format("Permission denied for stage '{}'. Required: {}, Actual: {}", stage,
                      list_repr(required), list_repr(actual)),
          "PERMISSION_DENIED", {{"stage", stage}, {"required", required}, {"actual", actual}}) {}

}  // namespace korvel::runtime
