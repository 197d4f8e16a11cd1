// Refuses a prompt whose token estimate exceeds a limit (8000 by default): "Token limit
// exceeded: <estimate> > <limit>", with both figures in `coerced_values`.
//
//   TokenLimitValidator(100).validate(std::string(404, 'x'), context).error;
//   // "Token limit exceeded: 101 > 100"
#pragma once

#include <cstdint>

#include "korvel/runtime/prompt/validators/base.hpp"

namespace korvel::runtime::prompt {

class TokenLimitValidator : public PromptValidator {
 public:
  // No bound is checked: a limit of 0 or below refuses every prompt.
  explicit TokenLimitValidator(std::int64_t max_tokens = 8000) : max_tokens_(max_tokens) {}

  std::string name() const override { return "token_limit"; }
  ValidationSeverity severity() const override { return ValidationSeverity::ERROR; }
  ValidationResult validate(const std::string& prompt, const PromptContext& context) const override;

 private:
  std::int64_t max_tokens_;
};

}  // namespace korvel::runtime::prompt
