#include "korvel/runtime/reflection/types/errors.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"

namespace korvel::runtime::reflection::types {

using ::korvel::errors::cleaned;
using ::korvel::errors::single_quoted;

ReflectionTimeoutError::ReflectionTimeoutError(const host::Value& timeout)
    : ReflectionError(fmt::format("Reflection timed out after {}s", host::str_form(timeout)),
                      "REFLECTION_TIMEOUT", {{"timeout", timeout}}) {}

ReflectionBudgetExceededError::ReflectionBudgetExceededError(std::string_view budget_type,
                                                             const host::Value& limit,
                                                             const host::Value& actual)
    : ReflectionError(
          "Reflection budget exceeded: " + cleaned(budget_type), "REFLECTION_BUDGET_EXCEEDED",
          {{"budget_type", cleaned(budget_type)}, {"limit", limit}, {"actual", actual}}) {}

ReflectionNotFoundError::ReflectionNotFoundError(std::string_view reflection_id)
    : ReflectionError(fmt::format("Reflection {} not found", single_quoted(reflection_id)),
                      "REFLECTION_NOT_FOUND", {{"reflection_id", cleaned(reflection_id)}}) {}

}  // namespace korvel::runtime::reflection::types
