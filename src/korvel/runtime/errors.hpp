// Coded errors of the request pipeline.
//
// `RuntimeExecutionError` is the family root. `PipelineError` and its four subclasses may name
// the stage they belong to (`stage()`, also the "stage" entry of `details()`); the other five
// sit directly under the root. Every class builds its message and code and keeps its arguments
// in `details()`.
//
//   StageExecutionError error("execution", "boom");
//   error.code();     // "STAGE_EXECUTION_ERROR"
//   error.what();     // "Stage 'execution' failed: boom"
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/errors/base.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime {

class RuntimeExecutionError : public KorvelError {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "RuntimeExecutionError"; }
};

// A pipeline failure, optionally tied to a stage. A non-empty stage is written into a copy of
// `details` under "stage" (replacing an entry of that name in place).
class PipelineError : public RuntimeExecutionError {
 public:
  explicit PipelineError(std::string message, std::optional<std::string> stage = std::nullopt,
                         std::string code = "PIPELINE_ERROR", Value details = nullptr);
  std::string_view class_name() const noexcept override { return "PipelineError"; }
  // The stage exactly as given (absent, empty or not).
  const std::optional<std::string>& stage() const noexcept { return stage_; }

 private:
  std::optional<std::string> stage_;
};

// "Pipeline timed out after {timeout_ms}ms"; code "PIPELINE_TIMEOUT".
class PipelineTimeoutError : public PipelineError {
 public:
  PipelineTimeoutError(std::string request_id, double timeout_ms);
  std::string_view class_name() const noexcept override { return "PipelineTimeoutError"; }
};

// "Stage '{stage}' failed: {reason}"; code "STAGE_EXECUTION_ERROR". With a cause, details carry
// its class name and text too.
class StageExecutionError : public PipelineError {
 public:
  StageExecutionError(std::string stage, std::string reason, std::exception_ptr cause = nullptr);
  std::string_view class_name() const noexcept override { return "StageExecutionError"; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// "Stage '{stage}' timed out after {timeout_ms}ms"; code "STAGE_TIMEOUT".
class StageTimeoutError : public PipelineError {
 public:
  StageTimeoutError(std::string stage, double timeout_ms);
  std::string_view class_name() const noexcept override { return "StageTimeoutError"; }
};

// "Validation failed for '{field}': {reason}"; code "VALIDATION_ERROR".
class ValidationError : public PipelineError {
 public:
  ValidationError(std::string field, std::string reason);
  std::string_view class_name() const noexcept override { return "ValidationError"; }
};

// "Request '{request_id}' was cancelled"; code "REQUEST_CANCELLED".
class CancellationError : public RuntimeExecutionError {
 public:
  explicit CancellationError(std::string request_id);
  std::string_view class_name() const noexcept override { return "CancellationError"; }
};

// "Budget exceeded: {items joined with ', '}"; code "BUDGET_EXCEEDED"; details are the items
// followed by the budget's entries.
class BudgetExceededError : public RuntimeExecutionError {
 public:
  BudgetExceededError(std::vector<std::string> exceeded_items, const Value& budget);
  std::string_view class_name() const noexcept override { return "BudgetExceededError"; }
};

// "Secret '{name}' not found"; code "SECRET_NOT_FOUND".
class SecretNotFoundError : public RuntimeExecutionError {
 public:
  explicit SecretNotFoundError(std::string name);
  std::string_view class_name() const noexcept override { return "SecretNotFoundError"; }
};

// "Secret store is not configured"; code "SECRET_STORE_NOT_CONFIGURED".
class SecretStoreNotConfiguredError : public RuntimeExecutionError {
 public:
  SecretStoreNotConfiguredError();
  std::string_view class_name() const noexcept override { return "SecretStoreNotConfiguredError"; }
};

// "Permission denied for stage '{stage}'. Required: [...], Actual: [...]"; code
// "PERMISSION_DENIED".
class PermissionDeniedError : public RuntimeExecutionError {
 public:
  PermissionDeniedError(std::string stage, std::vector<std::string> required,
                        std::vector<std::string> actual);
  std::string_view class_name() const noexcept override { return "PermissionDeniedError"; }
};

}  // namespace korvel::runtime
