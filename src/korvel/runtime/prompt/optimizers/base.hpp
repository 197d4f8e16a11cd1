// The contract of a prompt optimizer, which fits the prompt text to a token budget, and the
// records it works with: the budget (`OptimizationConstraints`) and the report
// (`OptimizationResult`).
//
// Token figures are `estimate_token_count` estimates. Of the constraints, the built-in optimizer
// reads `max_tokens` and `preserved_sections`; the engine reads `optimization_level` (NONE runs
// nothing); the rest travels to optimizers a host adds.
//
//   OptimizationConstraints budget{.max_tokens = 8000, .model_context_window = 4000};
//   OptimizationResult result = TokenOptimizer().optimize(prompt, context, budget);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/record.hpp"
#include "korvel/runtime/prompt/context_types.hpp"

namespace korvel::runtime::prompt {

enum class OptimizationLevel { NONE, MINIMAL, BALANCED, AGGRESSIVE };
BOOST_DESCRIBE_ENUM(OptimizationLevel, NONE, MINIMAL, BALANCED, AGGRESSIVE)

enum class QualityImpact { NONE, MINIMAL, MODERATE, SIGNIFICANT };
BOOST_DESCRIBE_ENUM(QualityImpact, NONE, MINIMAL, MODERATE, SIGNIFICANT)

// The text of one component's section as it stands in the prompt being optimized.
struct PreservedSection {
  std::string component{};
  std::string text{};

  bool operator==(const PreservedSection&) const = default;
};
BOOST_DESCRIBE_STRUCT(PreservedSection, (), (component, text))

struct OptimizationConstraints {
  std::int64_t max_tokens = 0;
  std::int64_t model_context_window = 0;
  std::vector<std::string> priority_components{};
  std::vector<std::string> preserve_components{};
  OptimizationLevel optimization_level = OptimizationLevel::BALANCED;
  // The sections of `preserve_components` found for this prompt (the prompt runtime fills it): a
  // cut keeps them whole and trims the rest. Empty: the cut keeps the beginning of the text.
  std::vector<PreservedSection> preserved_sections{};
  // What the composer put between sections: a cut that keeps only the preserved sections joins
  // them with it.
  std::string section_separator = "\n\n";

  bool operator==(const OptimizationConstraints&) const = default;
};
BOOST_DESCRIBE_STRUCT(OptimizationConstraints, (),
                      (max_tokens, model_context_window, priority_components, preserve_components,
                       optimization_level, preserved_sections, section_separator))

struct OptimizationResult {
  std::string prompt{};
  std::int64_t token_before = 0;
  std::int64_t token_after = 0;
  std::int64_t tokens_saved = 0;
  std::vector<std::string> optimizations_applied{};
  std::vector<std::string> components_trimmed{};
  std::vector<std::string> components_preserved{};
  QualityImpact estimated_quality_impact = QualityImpact::NONE;

  bool operator==(const OptimizationResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(OptimizationResult, (),
                      (prompt, token_before, token_after, tokens_saved, optimizations_applied,
                       components_trimmed, components_preserved, estimated_quality_impact))

class PromptOptimizer {
 public:
  virtual ~PromptOptimizer() = default;

  // Named in the engine's warning when the optimizer fails.
  virtual std::string name() const = 0;
  // Lower runs earlier (once the engine has sorted).
  virtual std::int64_t priority() const = 0;
  // The report for `prompt` under `constraints` (shared by every optimizer of one run).
  virtual OptimizationResult optimize(const std::string& prompt, const PromptContext& context,
                                      OptimizationConstraints& constraints) const = 0;
};

}  // namespace korvel::runtime::prompt
