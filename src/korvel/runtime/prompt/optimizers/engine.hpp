// Runs prompt optimizers in order, each on the text the one before left, and reports the run as
// one `OptimizationResult`: token figures estimated afresh over the input and the final text, the
// optimizers' lists joined, the quality impact graded from the share of tokens saved. An
// optimizer that fails is skipped with a warning on "korvel.runtime.prompt.optimizers.engine".
//
//   PromptOptimizerEngine engine({std::make_shared<TokenOptimizer>()});
//   OptimizationResult result = co_await engine.optimize(prompt, context, constraints);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/prompt/optimizers/base.hpp"

namespace korvel::runtime::prompt {

using PromptOptimizerPtr = std::shared_ptr<PromptOptimizer>;

class PromptOptimizerEngine {
 public:
  // The list is kept in the order given (not sorted until the first `add_optimizer`).
  explicit PromptOptimizerEngine(std::vector<PromptOptimizerPtr> optimizers = {});

  // Appends, then sorts the whole list by ascending priority (stable).
  void add_optimizer(PromptOptimizerPtr optimizer);

  // Never suspends and never fails for a failing optimizer. The caller awaits it at once
  // (`prompt`, `context` and `constraints` are borrowed).
  async::Task<OptimizationResult> optimize(const std::string& prompt, const PromptContext& context,
                                           OptimizationConstraints& constraints) const;
  OptimizationResult optimize_now(const std::string& prompt, const PromptContext& context,
                                  OptimizationConstraints& constraints) const;

  // NONE up to a tenth saved, MINIMAL up to a quarter, MODERATE up to half, SIGNIFICANT beyond;
  // NONE when `before` is 0 or the text grew.
  static QualityImpact assess_quality(std::int64_t before, std::int64_t after);

 private:
  std::vector<PromptOptimizerPtr> optimizers_;
};

}  // namespace korvel::runtime::prompt
