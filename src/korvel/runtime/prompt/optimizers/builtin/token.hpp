// The built-in token optimizer: a prompt over `max_tokens` is cut to the share of its characters
// that the budget allows (characters × max_tokens ÷ estimate). The sections named in the
// constraints' `preserved_sections` stay whole (the user's question, the system prompt, the
// grounding rules) and the other stretches of text are each shortened from their end by the same
// share; when the preserved sections alone exceed the budget, only they remain, each shortened
// alike. Without preserved sections the cut keeps the beginning of the text.
//
//   OptimizationResult result = TokenOptimizer().optimize(prompt, context, constraints);
//   result.optimizations_applied;   // {"token_truncation"} when a cut was made
#pragma once

#include "korvel/runtime/prompt/optimizers/base.hpp"

namespace korvel::runtime::prompt {

class TokenOptimizer : public PromptOptimizer {
 public:
  std::string name() const override { return "token_optimizer"; }
  std::int64_t priority() const override { return 10; }
  // Within budget: the prompt unchanged, impact NONE. Over it: the cut text, `token_after` the
  // budget itself, "token_truncation", "truncated", the preserved component names, MODERATE.
  OptimizationResult optimize(const std::string& prompt, const PromptContext& context,
                              OptimizationConstraints& constraints) const override;
};

}  // namespace korvel::runtime::prompt
