#include "korvel/runtime/prompt/optimizers/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/prompt/components/base.hpp"
#include "korvel/runtime/prompt/internal/by_priority.hpp"

namespace korvel::runtime::prompt {
namespace {

logging::NamedLogger& engine_log() {
  static auto log = logging::get_named_logger("korvel.runtime.prompt.optimizers.engine");
  return *log;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

PromptOptimizerEngine::PromptOptimizerEngine(std::vector<PromptOptimizerPtr> optimizers)
    : optimizers_(std::move(optimizers)) {}

void PromptOptimizerEngine::add_optimizer(PromptOptimizerPtr optimizer) {
  optimizers_.push_back(std::move(optimizer));
  optimizers_ = internal::by_priority<PromptOptimizerPtr>(
      optimizers_,
      [](const PromptOptimizerPtr& entry) -> const PromptOptimizerPtr& { return entry; });
}

async::Task<OptimizationResult> PromptOptimizerEngine::optimize(
    const std::string& prompt, const PromptContext& context,
    OptimizationConstraints& constraints) const {
  co_return optimize_now(prompt, context, constraints);
}

OptimizationResult PromptOptimizerEngine::optimize_now(const std::string& prompt,
                                                       const PromptContext& context,
                                                       OptimizationConstraints& constraints) const {
  OptimizationResult total{.prompt = prompt};
  for (const auto& optimizer : optimizers_) {
    if (constraints.optimization_level == OptimizationLevel::NONE) break;
    try {
      OptimizationResult step = optimizer->optimize(total.prompt, context, constraints);
      total.prompt = std::move(step.prompt);
      append(total.optimizations_applied, step.optimizations_applied);
      append(total.components_trimmed, step.components_trimmed);
      append(total.components_preserved, step.components_preserved);
    } catch (const std::exception& error) {
      engine_log().warning(fmt::format("Optimizer {} failed: {}", optimizer->name(), error.what()));
    }
  }
  total.token_before = estimate_token_count(prompt);
  total.token_after = estimate_token_count(total.prompt);
  total.tokens_saved = total.token_before - total.token_after;
  total.estimated_quality_impact = assess_quality(total.token_before, total.token_after);
  return total;
}

QualityImpact PromptOptimizerEngine::assess_quality(std::int64_t before, std::int64_t after) {
  if (before == 0) return QualityImpact::NONE;
  double saved = 1.0 - static_cast<double>(after) / static_cast<double>(before);
  if (saved <= 0.1) return QualityImpact::NONE;
  if (saved <= 0.25) return QualityImpact::MINIMAL;
  if (saved <= 0.5) return QualityImpact::MODERATE;
  return QualityImpact::SIGNIFICANT;
}

}  // namespace korvel::runtime::prompt
