#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/runtime/prompt/validators/builtin/empty.hpp"
#include "korvel/runtime/prompt/validators/builtin/token_limit.hpp"
#include "korvel/runtime/prompt/validators/engine.hpp"

namespace korvel::runtime::prompt {
namespace {

TEST(BuiltinValidators, RefuseEmptyAndOverLimitPrompts) {
  EmptyPromptValidator empty;
  for (const std::string blank : {"", " \t\r\n\u00a0"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(
        empty.validate(blank, {}),
        (ValidationResult{.valid = false, .error = "Prompt is empty", .error_code = "error"}));
  }
  EXPECT_EQ(empty.validate(" a ", {}), ValidationResult{.valid = true});

  struct Case {
    std::string prompt;
    std::int64_t limit;
    std::optional<std::string> error;
    Value coerced;
  };
  const Case cases[] = {
      {std::string(32003, 'x'), 8000, std::nullopt, Value::object()},
      {std::string(32004, 'x'),
       8000,
       "Token limit exceeded: 8001 > 8000",
       {{"token_count", 8001}, {"limit", 8000}}},
      {"", 1, std::nullopt, Value::object()},
      {"", 0, "Token limit exceeded: 1 > 0", {{"token_count", 1}, {"limit", 0}}},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       1,
       "Token limit exceeded: 2 > 1",
       {{"token_count", 2}, {"limit", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt.size());
    ValidationResult result = TokenLimitValidator(c.limit).validate(c.prompt, {});
    EXPECT_EQ(result.valid, !c.error);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.error_code, c.error ? std::optional<std::string>("error") : std::nullopt);
    EXPECT_EQ(result.coerced_values, c.coerced);
  }

  class Lenient : public TokenLimitValidator {
   public:
    using TokenLimitValidator::TokenLimitValidator;
    ValidationSeverity severity() const override { return ValidationSeverity::WARNING; }
  };
  EXPECT_EQ(Lenient(0).validate("x", {}).error_code, "warning");
}

// Answers with a fixed result, or raises; records the prompt it saw.
class Scripted : public PromptValidator {
 public:
  explicit Scripted(std::optional<ValidationResult> result) : result_(std::move(result)) {}
  std::string name() const override { return "scripted"; }
  ValidationSeverity severity() const override { return ValidationSeverity::INFO; }
  ValidationResult validate(const std::string& prompt, const PromptContext&) const override {
    seen.push_back(prompt);
    if (!result_) throw std::runtime_error("exploded");
    return *result_;
  }
  mutable std::vector<std::string> seen;

 private:
  std::optional<ValidationResult> result_;
};

ValidationResult fix(std::string text) {
  return ValidationResult{
      .valid = false, .error_code = "info", .coerced_values = {{"auto_fix", text}}};
}

TEST(ValidatorEngine, FoldsFindingsFixesAndFailures) {
  EXPECT_EQ(PromptValidatorEngine().validate_now("p", {}),
            (PromptValidationResult{.passed = true, .prompt = "p"}));

  PromptValidatorEngine defaults(
      {std::make_shared<EmptyPromptValidator>(), std::make_shared<TokenLimitValidator>()});
  auto empty = defaults.validate_now("", {});
  EXPECT_FALSE(empty.passed);
  ASSERT_EQ(empty.results.size(), 2u);
  EXPECT_EQ(empty.errors(), std::vector<ValidationResult>{empty.results[0]});
  EXPECT_TRUE(empty.warnings().empty());
  auto long_prompt = defaults.validate_now(std::string(40000, 'x'), {});
  EXPECT_FALSE(long_prompt.passed);
  EXPECT_EQ(long_prompt.results[1].error, "Token limit exceeded: 10000 > 8000");

  ValidationResult warning{.valid = true, .error = "long-ish", .error_code = "warning"};
  ValidationResult invalid_warning{.valid = false, .error = "odd", .error_code = "warning"};
  ValidationResult valid_error{.valid = true, .error_code = "error"};
  auto after = std::make_shared<Scripted>(ValidationResult{.valid = true});
  PromptValidatorEngine engine(
      {std::make_shared<Scripted>(warning), std::make_shared<Scripted>(invalid_warning),
       std::make_shared<Scripted>(valid_error), std::make_shared<Scripted>(fix("first fix")),
       std::make_shared<Scripted>(fix("second fix")), std::make_shared<Scripted>(fix(""))});
  engine.add_validator(after);
  auto verdict = engine.validate_now("original", {});
  EXPECT_TRUE(verdict.passed);
  EXPECT_EQ(verdict.prompt, "second fix");
  EXPECT_EQ(after->seen, std::vector<std::string>{"second fix"});
  EXPECT_EQ(verdict.warnings(), std::vector<ValidationResult>{warning});
  EXPECT_EQ(verdict.errors().size(), 4u);  // the invalid warning and the three fixes

  auto failing = std::make_shared<Scripted>(std::nullopt);
  engine.add_validator(failing);
  engine.add_validator(after);
  auto failed = engine.validate_now("original", {});
  EXPECT_FALSE(failed.passed);
  EXPECT_EQ(failed.results[7],
            (ValidationResult{
                .valid = false, .error = "Validator failed: exploded", .error_code = "error"}));
  EXPECT_EQ(after->seen.back(), "second fix");
  EXPECT_EQ(failed.results.size(), 9u);
}

}  // namespace
}  // namespace korvel::runtime::prompt
