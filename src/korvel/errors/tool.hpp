// Coded errors of tool handling.
//
// `ToolError` is the family base: it takes the root error's constructor and answers
// `retryable()`, which a retry loop reads to decide whether another attempt may help (true for
// every class but `ToolTimeoutError`). The nine concrete errors fix their code, build their
// message from their arguments and keep the arguments, in parameter order, in `details`.
//
//   try {
//     run_tool();
//   } catch (const korvel::errors::ToolError& e) {
//     if (!e.retryable()) throw;
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/errors/base.hpp"
#include "korvel/errors/retryable.hpp"
#include "korvel/host/value.hpp"

namespace korvel::errors {

// Base of every tool failure; takes the root error's message, code and details.
class ToolError : public KorvelError, public Retryable {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "ToolError"; }
  // Whether another attempt of the failed call may succeed. Derived classes may answer per class
  // or per instance.
  bool retryable() const noexcept override { return true; }
};

// No tool `name` is registered. Code "TOOL_NOT_FOUND", details {"name"}.
class ToolNotFoundError : public ToolError {
 public:
  explicit ToolNotFoundError(std::string_view name);
  std::string_view class_name() const noexcept override { return "ToolNotFoundError"; }
};

// `provider` does not serve `tool`; `available` lists the registered providers ("none" in the
// message when it joins to nothing). Code "TOOL_PROVIDER_MISMATCH",
// details {"tool", "provider", "available"}.
class ToolProviderMismatchError : public ToolError {
 public:
  ToolProviderMismatchError(std::string_view tool, std::string_view provider,
                            const std::vector<std::string>& available);
  std::string_view class_name() const noexcept override { return "ToolProviderMismatchError"; }
};

// The caller's `actual` permissions lack the `required` ones for `tool`; the message names only
// the tool. Code "TOOL_PERMISSION_DENIED", details {"tool", "required", "actual"}.
class ToolPermissionDeniedError : public ToolError {
 public:
  ToolPermissionDeniedError(std::string_view tool, const std::vector<std::string>& required,
                            const std::vector<std::string>& actual);
  std::string_view class_name() const noexcept override { return "ToolPermissionDeniedError"; }
};

// The arguments of a call of `tool` are invalid. Code "TOOL_VALIDATION_ERROR",
// details {"tool", "reason"}.
class ToolValidationError : public ToolError {
 public:
  ToolValidationError(std::string_view tool, std::string_view reason);
  std::string_view class_name() const noexcept override { return "ToolValidationError"; }
};

// Running `tool` failed. Code "TOOL_EXECUTION_ERROR", details {"tool", "reason"}.
class ToolExecutionError : public ToolError {
 public:
  ToolExecutionError(std::string_view tool, std::string_view reason);
  std::string_view class_name() const noexcept override { return "ToolExecutionError"; }
};

// `tool` ran out of its `timeout_ms`, an integer or floating-point number written as passed
// (30000 or 30000.0). Not retryable. Code "TOOL_TIMEOUT", details {"tool", "timeout_ms"}.
class ToolTimeoutError : public ToolError {
 public:
  ToolTimeoutError(std::string_view tool, const Value& timeout_ms);
  std::string_view class_name() const noexcept override { return "ToolTimeoutError"; }
  bool retryable() const noexcept override { return false; }
};

// A call of `tool` would cost `cost`, more than its `budget` (numbers, written as passed).
// Code "TOOL_BUDGET_EXCEEDED", details {"tool", "budget", "cost"}.
class ToolBudgetExceededError : public ToolError {
 public:
  ToolBudgetExceededError(std::string_view tool, const Value& budget, const Value& cost);
  std::string_view class_name() const noexcept override { return "ToolBudgetExceededError"; }
};

// The execution of `tool` was cancelled. Code "TOOL_CANCELLED", details {"tool"}.
class ToolCancelledError : public ToolError {
 public:
  explicit ToolCancelledError(std::string_view tool);
  std::string_view class_name() const noexcept override { return "ToolCancelledError"; }
};

// The circuit breaker of `tool` is open after `failures` failures. Code
// "TOOL_CIRCUIT_BREAKER_OPEN", details {"tool", "failures"}.
class ToolCircuitBreakerOpenError : public ToolError {
 public:
  ToolCircuitBreakerOpenError(std::string_view tool, std::int64_t failures);
  std::string_view class_name() const noexcept override { return "ToolCircuitBreakerOpenError"; }
};

}  // namespace korvel::errors
