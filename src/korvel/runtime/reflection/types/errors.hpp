// The error family of reflection, for host code and for the components hosts add: the library
// itself reports reflection failures as data (a FAILED or CANCELLED result, a null result for an
// unknown id) and raises none of these.
//
// `ReflectionError`, `ReflectionStrategyError` and `ReflectionAnalyzerError` take the root's
// message, code ("UNKNOWN_ERROR" unless given) and details; the other three fix their code and
// build message and details from their arguments.
//
//   namespace rt = korvel::runtime::reflection::types;
//   try {
//     throw rt::ReflectionNotFoundError("r-1");
//   } catch (const rt::ReflectionError& e) {
//     // e.what(): "Reflection 'r-1' not found", e.code(): "REFLECTION_NOT_FOUND",
//     // e.details(): {"reflection_id": "r-1"}
//   }
#pragma once

#include <string>
#include <string_view>

#include "korvel/errors/base.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::reflection::types {

// Base of the reflection errors.
class ReflectionError : public ::korvel::errors::KorvelError {
 public:
  using KorvelError::KorvelError;
  std::string_view class_name() const noexcept override { return "ReflectionError"; }
};

// A reflection outlived `timeout` seconds. Message "Reflection timed out after 30.0s" (the number
// in its plain text form: 30 for an integer), code "REFLECTION_TIMEOUT", details {"timeout"}.
class ReflectionTimeoutError : public ReflectionError {
 public:
  explicit ReflectionTimeoutError(const host::Value& timeout);
  std::string_view class_name() const noexcept override { return "ReflectionTimeoutError"; }
};

// A budget ran out. Message "Reflection budget exceeded: <budget_type>" (the numbers only in
// details), code "REFLECTION_BUDGET_EXCEEDED", details {"budget_type", "limit", "actual"}.
class ReflectionBudgetExceededError : public ReflectionError {
 public:
  ReflectionBudgetExceededError(std::string_view budget_type, const host::Value& limit,
                                const host::Value& actual);
  std::string_view class_name() const noexcept override { return "ReflectionBudgetExceededError"; }
};

// A strategy failed; the raiser's message, code and details.
class ReflectionStrategyError : public ReflectionError {
 public:
  using ReflectionError::ReflectionError;
  std::string_view class_name() const noexcept override { return "ReflectionStrategyError"; }
};

// An analyzer failed; the raiser's message, code and details.
class ReflectionAnalyzerError : public ReflectionError {
 public:
  using ReflectionError::ReflectionError;
  std::string_view class_name() const noexcept override { return "ReflectionAnalyzerError"; }
};

// No reflection has `reflection_id`. Message "Reflection '<id>' not found", code
// "REFLECTION_NOT_FOUND", details {"reflection_id"}.
class ReflectionNotFoundError : public ReflectionError {
 public:
  explicit ReflectionNotFoundError(std::string_view reflection_id);
  std::string_view class_name() const noexcept override { return "ReflectionNotFoundError"; }
};

}  // namespace korvel::runtime::reflection::types
