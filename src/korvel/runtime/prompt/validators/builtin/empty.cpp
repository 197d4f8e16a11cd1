#include "korvel/runtime/prompt/validators/builtin/empty.hpp"

#include "korvel/runtime/prompt/internal/trim.hpp"

namespace korvel::runtime::prompt {

ValidationResult EmptyPromptValidator::validate(const std::string& prompt,
                                                const PromptContext& /*context*/) const {
  if (!internal::trim(prompt).empty()) return ValidationResult{.valid = true};
  return ValidationResult{
      .valid = false, .error = "Prompt is empty", .error_code = host::to_string(severity())};
}

}  // namespace korvel::runtime::prompt
