// Errors of the workflow system, thrown to the caller of an operation (failures inside a run are
// returned as data in its result instead).
//
// `errors::WorkflowError` is the base of the five coded errors below; it is unrelated to the
// result record `workflow::WorkflowError`. Each error fixes its code, builds its message from its
// arguments and keeps the arguments in `details`.
//
//   namespace wf = korvel::runtime::workflow;
//   try {
//     throw wf::errors::WorkflowTimeoutError("run-7", 1500.0);
//   } catch (const wf::errors::WorkflowError& e) {
//     // e.what(): "Workflow 'run-7' timed out after 1500.0ms", e.code(): "WORKFLOW_TIMEOUT"
//   }
#pragma once

#include <string_view>

#include "korvel/errors/base.hpp"

namespace korvel::runtime::workflow::errors {

// Base of the workflow errors; takes the root error's message, code and details.
class WorkflowError : public ::korvel::errors::KorvelError {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "WorkflowError"; }
};

// No definition named `name`. Code "WORKFLOW_NOT_FOUND", details {"name"}.
class WorkflowNotFoundError : public WorkflowError {
 public:
  explicit WorkflowNotFoundError(std::string_view name);
  std::string_view class_name() const noexcept override { return "WorkflowNotFoundError"; }
};

// A definition or request was refused. Code "WORKFLOW_VALIDATION_ERROR", details {"reason"}.
class WorkflowValidationError : public WorkflowError {
 public:
  explicit WorkflowValidationError(std::string_view reason);
  std::string_view class_name() const noexcept override { return "WorkflowValidationError"; }
};

// A run outlived `timeout_ms`. Code "WORKFLOW_TIMEOUT", details {"workflow_id", "timeout_ms"}.
class WorkflowTimeoutError : public WorkflowError {
 public:
  WorkflowTimeoutError(std::string_view workflow_id, double timeout_ms);
  std::string_view class_name() const noexcept override { return "WorkflowTimeoutError"; }
};

// A node failed. Code "WORKFLOW_NODE_FAILED", details {"node_name", "reason"}.
class WorkflowNodeFailedError : public WorkflowError {
 public:
  WorkflowNodeFailedError(std::string_view node_name, std::string_view reason);
  std::string_view class_name() const noexcept override { return "WorkflowNodeFailedError"; }
};

// A run was cancelled. Code "WORKFLOW_CANCELLED", details {"workflow_id"}.
class WorkflowCancelledError : public WorkflowError {
 public:
  explicit WorkflowCancelledError(std::string_view workflow_id);
  std::string_view class_name() const noexcept override { return "WorkflowCancelledError"; }
};

}  // namespace korvel::runtime::workflow::errors
