// Errors of prompt composition.
//
// `PromptRuntimeError` is the family root (built like `KorvelError`); each of the eight classes
// fixes its code, builds its message from its arguments and keeps them as fields and, where
// given, in `details`. Only the composer raises one (`CompositionError`, for a required component
// that failed); the others name the other ways a prompt can fail. `ValidationError` here is the
// prompt area's own, apart from the host's by namespace.
//
//   try { co_await runtime.execute(request); }
//   catch (const PromptRuntimeError& e) { if (e.code() == "COMPOSITION_ERROR") log(e.what()); }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/errors/base.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::prompt {

class PromptRuntimeError : public KorvelError {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "PromptRuntimeError"; }
};

// Code "COMPOSITION_ERROR"; details {"component"} when a non-empty component is given.
class CompositionError : public PromptRuntimeError {
 public:
  explicit CompositionError(std::string message, std::optional<std::string> component = {});
  std::string_view class_name() const noexcept override { return "CompositionError"; }
  const std::optional<std::string>& component() const noexcept { return component_; }

 private:
  std::optional<std::string> component_;
};

// Code "VALIDATION_ERROR"; details always {"validator" (null when absent), "severity"}.
class ValidationError : public PromptRuntimeError {
 public:
  explicit ValidationError(std::string message, std::optional<std::string> validator = {},
                           std::string severity = "error");
  std::string_view class_name() const noexcept override { return "ValidationError"; }
  const std::optional<std::string>& validator() const noexcept { return validator_; }
  const std::string& severity() const noexcept { return severity_; }

 private:
  std::optional<std::string> validator_;
  std::string severity_;
};

// Code "TRANSFORMATION_ERROR"; details {"transformer"} when a non-empty one is given.
class TransformationError : public PromptRuntimeError {
 public:
  explicit TransformationError(std::string message, std::optional<std::string> transformer = {});
  std::string_view class_name() const noexcept override { return "TransformationError"; }
  const std::optional<std::string>& transformer() const noexcept { return transformer_; }

 private:
  std::optional<std::string> transformer_;
};

// Code "OPTIMIZATION_ERROR"; details {"optimizer"} when a non-empty one is given.
class OptimizationError : public PromptRuntimeError {
 public:
  explicit OptimizationError(std::string message, std::optional<std::string> optimizer = {});
  std::string_view class_name() const noexcept override { return "OptimizationError"; }
  const std::optional<std::string>& optimizer() const noexcept { return optimizer_; }

 private:
  std::optional<std::string> optimizer_;
};

// Code "CONTEXT_COLLECTION_ERROR"; details {"source"} when a non-empty one is given.
class ContextCollectionError : public PromptRuntimeError {
 public:
  explicit ContextCollectionError(std::string message, std::optional<std::string> source = {});
  std::string_view class_name() const noexcept override { return "ContextCollectionError"; }
  const std::optional<std::string>& source() const noexcept { return source_; }

 private:
  std::optional<std::string> source_;
};

// Code "TOKEN_LIMIT_EXCEEDED"; message "Token limit exceeded: <count> > <limit>"; details
// {"token_count", "limit"}.
class TokenLimitExceededError : public PromptRuntimeError {
 public:
  TokenLimitExceededError(std::int64_t token_count, std::int64_t limit);
  std::string_view class_name() const noexcept override { return "TokenLimitExceededError"; }
  std::int64_t token_count() const noexcept { return token_count_; }
  std::int64_t limit() const noexcept { return limit_; }

 private:
  std::int64_t token_count_;
  std::int64_t limit_;
};

// Code "EMPTY_PROMPT"; message "Prompt is empty after composition".
class EmptyPromptError : public PromptRuntimeError {
 public:
  EmptyPromptError();
  std::string_view class_name() const noexcept override { return "EmptyPromptError"; }
};

// Code "MISSING_COMPONENT"; message "Required component '<component>' is missing"; details
// {"component"}.
class MissingComponentError : public PromptRuntimeError {
 public:
  explicit MissingComponentError(std::string component);
  std::string_view class_name() const noexcept override { return "MissingComponentError"; }
  const std::string& component() const noexcept { return component_; }

 private:
  std::string component_;
};

}  // namespace korvel::runtime::prompt
