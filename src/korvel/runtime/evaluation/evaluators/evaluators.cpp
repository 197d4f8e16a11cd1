#include "korvel/runtime/evaluation/evaluators/evaluators.hpp"

#include <array>

namespace korvel::runtime::evaluation::evaluators {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 11> names{
      "AutomaticEvaluator",     "ContextRelevanceEvaluator",
      "FaithfulnessEvaluator",  "GoalEvaluator",
      "HumanFeedbackEvaluator", "KnowledgeQualityEvaluator",
      "MemoryQualityEvaluator", "PlanEvaluator",
      "ResponseEvaluator",      "ToolResultEvaluator",
      "WorkflowEvaluator",
  };
  return names;
}

}  // namespace korvel::runtime::evaluation::evaluators
