// The contract of a prompt validator, which inspects the composed prompt text before it is
// transformed and optimised, and the severity vocabulary its findings carry.
//
// A validator answers with the shared `ValidationResult`, its `error_code` holding a severity:
//   - valid -> passes;
//   - not valid, "error", `error` -> fails the validation;
//   - valid, "warning", `error` -> a warning; the validation still passes;
//   - not valid, "info", coerced_values["auto_fix"] -> later validators and the caller go on
//     with the replacement text.
//
//   class NoShouting : public PromptValidator {
//    public:
//     std::string name() const override { return "no_shouting"; }
//     ValidationSeverity severity() const override { return ValidationSeverity::WARNING; }
//     tools::ValidationResult validate(const std::string& prompt, const PromptContext&) const
//     override;
//   };
#pragma once

#include <string>

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/runtime/prompt/context_types.hpp"
#include "korvel/tools/contracts.hpp"

namespace korvel::runtime::prompt {

using tools::ValidationResult;

enum class ValidationSeverity { ERROR, WARNING, INFO };
BOOST_DESCRIBE_ENUM(ValidationSeverity, ERROR, WARNING, INFO)

class PromptValidator {
 public:
  virtual ~PromptValidator() = default;

  virtual std::string name() const = 0;
  virtual ValidationSeverity severity() const = 0;
  // The finding for `prompt`, by the convention above.
  virtual ValidationResult validate(const std::string& prompt,
                                    const PromptContext& context) const = 0;
};

}  // namespace korvel::runtime::prompt
