#include "korvel/runtime/prompt/validators/engine.hpp"

#include <exception>
#include <utility>

#include "korvel/host/value.hpp"

namespace korvel::runtime::prompt {

std::vector<ValidationResult> PromptValidationResult::errors() const {
  std::vector<ValidationResult> out;
  for (const auto& result : results) {
    if (!result.valid) out.push_back(result);
  }
  return out;
}

std::vector<ValidationResult> PromptValidationResult::warnings() const {
  std::vector<ValidationResult> out;
  for (const auto& result : results) {
    if (result.valid && result.error_code == "warning") out.push_back(result);
  }
  return out;
}

PromptValidatorEngine::PromptValidatorEngine(std::vector<PromptValidatorPtr> validators)
    : validators_(std::move(validators)) {}

void PromptValidatorEngine::add_validator(PromptValidatorPtr validator) {
  validators_.push_back(std::move(validator));
}

async::Task<PromptValidationResult> PromptValidatorEngine::validate(
    const std::string& prompt, const PromptContext& context) const {
  co_return validate_now(prompt, context);
}

PromptValidationResult PromptValidatorEngine::validate_now(const std::string& prompt,
                                                           const PromptContext& context) const {
  PromptValidationResult verdict{.prompt = prompt};
  for (const auto& validator : validators_) {
    try {
      ValidationResult result = validator->validate(verdict.prompt, context);
      if (!result.valid) {
        if (result.error_code == "error") {
          verdict.passed = false;
        } else if (result.error_code == "info") {
          const Value* fix = host::find_key(result.coerced_values, "auto_fix");
          if (fix && fix->is_string() && !fix->get_ref<const std::string&>().empty()) {
            verdict.prompt = fix->get<std::string>();
          }
        }
      }
      verdict.results.push_back(std::move(result));
    } catch (const std::exception& error) {
      verdict.results.push_back(
          ValidationResult{.valid = false,
                           .error = std::string("Validator failed: ") + error.what(),
                           .error_code = "error"});
      verdict.passed = false;
    }
  }
  return verdict;
}

}  // namespace korvel::runtime::prompt
