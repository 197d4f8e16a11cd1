// Refuses a prompt that is empty or white space only: "Prompt is empty", coded with the
// validator's severity.
//
//   EmptyPromptValidator().validate(" \n", context).error;   // "Prompt is empty"
#pragma once

#include "korvel/runtime/prompt/validators/base.hpp"

namespace korvel::runtime::prompt {

class EmptyPromptValidator : public PromptValidator {
 public:
  std::string name() const override { return "empty_prompt"; }
  ValidationSeverity severity() const override { return ValidationSeverity::ERROR; }
  ValidationResult validate(const std::string& prompt, const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
