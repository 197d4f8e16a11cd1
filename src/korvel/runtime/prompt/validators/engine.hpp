// Runs prompt validators in order over one prompt text and folds their findings: whether the
// prompt passed, the text after automatic fixes, and every result. A validator that raises
// becomes a failing result ("Validator failed: <message>") and the run goes on.
//
//   PromptValidatorEngine engine({std::make_shared<EmptyPromptValidator>(),
//                                 std::make_shared<TokenLimitValidator>()});
//   PromptValidationResult verdict = co_await engine.validate(prompt, context);
//   if (!verdict.passed) co_return;
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/runtime/prompt/validators/base.hpp"

namespace korvel::runtime::prompt {

struct PromptValidationResult {
  bool passed = true;
  std::string prompt{};                     // after the run's automatic fixes
  std::vector<ValidationResult> results{};  // one per validator run, in order

  // Every result that is not valid, whatever its code (failures, fixes, ...).
  std::vector<ValidationResult> errors() const;
  // Every valid result coded "warning"; its text is its `error`.
  std::vector<ValidationResult> warnings() const;
};
BOOST_DESCRIBE_STRUCT(PromptValidationResult, (), (passed, prompt, results))
KORVEL_RECORD_EQUALITY(PromptValidationResult)

using PromptValidatorPtr = std::shared_ptr<PromptValidator>;

class PromptValidatorEngine {
 public:
  explicit PromptValidatorEngine(std::vector<PromptValidatorPtr> validators = {});

  // Appended at the end; added twice, it runs twice.
  void add_validator(PromptValidatorPtr validator);

  // Never suspends and never fails for a failing validator. The caller awaits it at once
  // (`prompt` and `context` are borrowed).
  async::Task<PromptValidationResult> validate(const std::string& prompt,
                                               const PromptContext& context) const;
  PromptValidationResult validate_now(const std::string& prompt,
                                      const PromptContext& context) const;

 private:
  std::vector<PromptValidatorPtr> validators_;
};

}  // namespace korvel::runtime::prompt
