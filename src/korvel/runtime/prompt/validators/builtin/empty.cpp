#include "korvel/runtime/prompt/validators/builtin/empty.hpp"

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::prompt {

ValidationResult EmptyPromptValidator::validate(const std::string& prompt,
                                                const PromptContext& /*context*/) const {
  if (!host::unicode::strip(prompt).empty()) return ValidationResult{.valid = true};
  return ValidationResult{
      .valid = false, .error = "Prompt is empty", .error_code = host::to_string(severity())};
}

}  // namespace korvel::runtime::prompt
