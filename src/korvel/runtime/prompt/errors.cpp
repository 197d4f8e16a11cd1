#include "korvel/runtime/prompt/errors.hpp"

#include <fmt/format.h>

#include <utility>

namespace korvel::runtime::prompt {
namespace {

// {key: value} when `value` is given and non-empty, else an empty map.
Value named(std::string_view key, const std::optional<std::string>& value) {
  Value details = Value::object();
  if (value && !value->empty()) details[std::string(key)] = *value;
  return details;
}

}  // namespace

CompositionError::CompositionError(std::string message, std::optional<std::string> component)
    : PromptRuntimeError(std::move(message), "COMPOSITION_ERROR", named("component", component)),
      component_(std::move(component)) {}

ValidationError::ValidationError(std::string message, std::optional<std::string> validator,
                                 std::string severity)
    : PromptRuntimeError(std::move(message), "VALIDATION_ERROR",
                         Value{{"validator", validator ? Value(*validator) : Value(nullptr)},
                               {"severity", severity}}),
      validator_(std::move(validator)),
      severity_(std::move(severity)) {}

TransformationError::TransformationError(std::string message,
                                         std::optional<std::string> transformer)
    : PromptRuntimeError(std::move(message), "TRANSFORMATION_ERROR",
                         named("transformer", transformer)),
      transformer_(std::move(transformer)) {}

OptimizationError::OptimizationError(std::string message, std::optional<std::string> optimizer)
    : PromptRuntimeError(std::move(message), "OPTIMIZATION_ERROR", named("optimizer", optimizer)),
      optimizer_(std::move(optimizer)) {}

ContextCollectionError::ContextCollectionError(std::string message,
                                               std::optional<std::string> source)
    : PromptRuntimeError(std::move(message), "CONTEXT_COLLECTION_ERROR", named("source", source)),
      source_(std::move(source)) {}

TokenLimitExceededError::TokenLimitExceededError(std::int64_t token_count, std::int64_t limit)
    : PromptRuntimeError(fmt::format("Token limit exceeded: {} > {}", token_count, limit),
                         "TOKEN_LIMIT_EXCEEDED",
                         Value{{"token_count", token_count}, {"limit", limit}}),
      token_count_(token_count),
      limit_(limit) {}

EmptyPromptError::EmptyPromptError()
    : PromptRuntimeError("Prompt is empty after composition", "EMPTY_PROMPT") {}

MissingComponentError::MissingComponentError(std::string component)
    : PromptRuntimeError(fmt::format("Required component '{}' is missing", component),
                         "MISSING_COMPONENT", Value{{"component", component}}),
      component_(std::move(component)) {}

}  // namespace korvel::runtime::prompt
