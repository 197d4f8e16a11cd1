#include "korvel/runtime/prompt/validators/builtin/token_limit.hpp"

#include <fmt/format.h>

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

ValidationResult TokenLimitValidator::validate(const std::string& prompt,
                                               const PromptContext& /*context*/) const {
  std::int64_t token_count = estimate_token_count(prompt);
  if (token_count <= max_tokens_) return ValidationResult{.valid = true};
  // The same wording as TokenLimitExceededError.
  return ValidationResult{
      .valid = false,
      .error = fmt::format("Token limit exceeded: {} > {}", token_count, max_tokens_),
      .error_code = host::to_string(severity()),
      .coerced_values = Value{{"token_count", token_count}, {"limit", max_tokens_}}};
}

}  // namespace korvel::runtime::prompt
