#include "korvel/runtime/prompt/components/builtin/safety.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvel::runtime::prompt {

std::optional<PromptSegment> SafetyInstructionComponent::render(
    const PromptContext& context) const {
  if (!context.safety || context.safety->rules.empty()) return std::nullopt;
  std::string content = "Safety rules:\n";
  bool first = true;
  for (const auto& rule : context.safety->rules) {
    if (!first) content += '\n';
    first = false;
    content += "- ";
    content += rule.description;
  }
  return segment(std::move(content));
}

}  // namespace korvel::runtime::prompt
